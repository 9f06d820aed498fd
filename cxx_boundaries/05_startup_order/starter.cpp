// The program: its own constructor and main read config too.
#include <cstdio>

#include "config.h"

namespace {
struct Reader {
  Reader() { std::printf("program: constructor reads config.value = %d\n", config.value); }
} reader;
}  // namespace

int main() {
  std::printf("main: config.value = %d\n", config.value);
  return 0;
}
