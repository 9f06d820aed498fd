#include <cstdio>

// TICK_KEEP is empty unless the Makefile asks for __attribute__((used)): then the
// compiler keeps on_tick, as a function it must emit under its own name, even though
// no code it compiles calls it.
#ifdef TICK_USED
#define TICK_KEEP __attribute__((used))
#else
#define TICK_KEEP
#endif

extern "C" TICK_KEEP void on_tick() {
  std::puts("on_tick: reached through assembly");
}
