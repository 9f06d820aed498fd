// libgreet.so: one function returning a std::string.
#include "greet.h"

std::string greet() { return "hello from libgreet.so"; }
