// Companion library libsecond.so.1 for dupclient: the second of two libraries that both
// define shlib_function. Each function prints one line naming itself and this library,
// so a run shows which library served each call. Lines are flushed at once: the output
// stays in call order through a pipe, and a line printed before the loader ends the
// process at an unbound call is not lost.

#include <cstdio>

#include "shlibsecond.h"

static void announce(const char *function)
{
    std::printf("%s() in libsecond.so.1\n", function);
    std::fflush(stdout);
}

void shlibsecond_function(void)
{
    announce(__FUNCTION__);
}

void shlibsecond_another_function(void)
{
    announce(__FUNCTION__);
}

void shlib_function(void)
{
    announce(__FUNCTION__);
}
