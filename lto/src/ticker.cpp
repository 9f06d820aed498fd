#include <cstdio>

#include "scale.h"

// A trampoline written in assembly: tick jumps to on_tick. The compiler reads no
// assembly, so nothing that LTO sees refers to on_tick.
asm(".text\n"
    ".globl tick\n"
    ".type tick, @function\n"
    "tick:\n"
    "\tjmp on_tick\n"
    ".size tick, .-tick\n");
extern "C" void tick();

int main() {
  std::printf("scale(14) = %d\n", scale(14));
  tick();
  return 0;
}
