// libconfig.so: config is filled in by its constructor, at start-up. init_priority(101),
// the earliest a program may ask for, orders it before this library's other constructors;
// it says nothing about other libraries.
#include "config.h"

#include <cstdio>

Config::Config() : value(42) {
  std::printf("libconfig: constructor sets config.value = %d\n", value);
}

__attribute__((init_priority(101))) Config config;
