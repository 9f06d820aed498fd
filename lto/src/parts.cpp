#include <cstdio>

// Two functions that are never inlined, so that -flto-partition=max gives the link
// several LTRANS units to compile: one per function, and one for main.
__attribute__((noinline)) static int add_one(int x) { return x + 1; }
__attribute__((noinline)) static int twice(int x) { return 2 * x; }

int main() {
  std::printf("add_one(twice(20)) = %d\n", add_one(twice(20)));
  return 0;
}
