/*
 * Defines scale with C linkage, so its symbol is the plain name scale.
 */
#include "scale.h"

extern "C" int scale(int x) { return 3 * x; }
