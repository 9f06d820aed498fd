// libcounta.so: counts through the header's two variables.
#include "counter.h"

int id_a() { return next_id(); }
int tally_a() { return ++Tally<int>::n; }
