// The static library, in this directory's version. Both versions' staticlib.cpp differ in
// these two constants only; the functions themselves are shared.
#define STATICLIB_FIRST_ADDEND 100u
#define STATICLIB_SECOND_ADDEND 200u

#include "staticlib_functions.inc"
