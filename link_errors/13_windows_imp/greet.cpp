/*
 * Defines greet with GREET_API from greet.h, which is dllexport when GREET_BUILD is set.
 */
#include "greet.h"

int greet()
{
    return 42;
}
