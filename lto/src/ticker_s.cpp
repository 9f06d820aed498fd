#include <cstdio>

#include "scale.h"

// ticker.cpp without its assembly: tick comes from tickasm.S, an object without LTO.
extern "C" void tick();

int main() {
  std::printf("scale(14) = %d\n", scale(14));
  tick();
  return 0;
}
