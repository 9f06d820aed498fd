/*
 * Prints from_a() and from_b(), which give 10 and 19, each computed with header-defined functions.
 */
#include <cstdio>

#include "shared.h"

int main()
{
    std::printf("from_a() returns %d, from_b() returns %d\n", from_a(), from_b());
    return 0;
}
