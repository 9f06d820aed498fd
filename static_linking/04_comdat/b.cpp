/*
 * Returns twice(5) + square(3) = 10 + 9 = 19, using this file's own copies.
 */
#include "shared.h"

int from_b()
{
    return twice(5) + square(3);
}
