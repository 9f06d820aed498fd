// report() calls who() and reads shared_value, both defined right here. Whether these
// uses reach the definitions below, or whatever definition of the same names the loader
// finds first, is decided by how the library was compiled and linked.
#include <stdio.h>

#include "calls.h"

const char *shared_value = "the library's";

const char *who(void)
{
    return "the library's";
}

void report(void)
{
    printf("report() called who(): %s\n", who());
    printf("report() read shared_value: %s\n", shared_value);
}
