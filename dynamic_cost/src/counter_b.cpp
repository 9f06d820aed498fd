// libcountb.so: the same header, another library.
#include "counter.h"

int id_b() { return next_id(); }
int tally_b() { return ++Tally<int>::n; }
