// libgreet.so: greet() prints through the C library's puts.
#include <cstdio>

extern "C" void greet()
{
    std::puts("greet: from libgreet.so");
}
