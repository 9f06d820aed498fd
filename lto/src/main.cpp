/*
 * Prints scale(14): scale multiplies by three, so the line shows 42.
 */
#include <cstdio>

#include "scale.h"

int main() {
  std::printf("scale(14) = %d\n", scale(14));
  return 0;
}
