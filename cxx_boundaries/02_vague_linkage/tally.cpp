// libtally.so: uses the same inline function and template as the program.
#include "tally.h"

void library_count() {
  ++calls();
  ++Tally<int>::total;
}

int* library_calls() { return &calls(); }

int* library_total() { return &Tally<int>::total; }
