// Counts once in the program and once in libtally.so, then says what each side sees and
// whether the two sides share one object.
#include <cstdio>

#include "tally.h"

static void report(const char* what, int* mine, int* theirs) {
  std::printf("%-24s program %d, library %d: %s\n", what, *mine, *theirs,
              mine == theirs ? "one object" : "two objects");
}

int main() {
  ++calls();
  ++Tally<int>::total;
  library_count();
  report("inline static local:", &calls(), library_calls());
  report("template static member:", &Tally<int>::total, library_total());
  return 0;
}
