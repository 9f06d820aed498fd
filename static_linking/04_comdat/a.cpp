/*
 * Returns twice(3) + square(2) = 6 + 4 = 10, using this file's own copies.
 */
#include "shared.h"

int from_a()
{
    return twice(3) + square(2);
}
