// libgreet.so: the bundle's library, in lib/ beside bin/.
#include <cstdio>

extern "C" void greet() { std::puts("hello from libgreet.so"); }
