// An interposer for LD_PRELOAD: the same names as the library's, loaded ahead of it.
#include "calls.h"

const char *shared_value = "the preloaded library's";

const char *who(void)
{
    return "the preloaded library's";
}
