/*
 * Prints the 42 that greet returns, through whichever GREET_API path greet.h selects.
 */
#include <cstdio>
#include "greet.h"

int main()
{
    std::printf("greet() returns %d\n", greet());
    return 0;
}
