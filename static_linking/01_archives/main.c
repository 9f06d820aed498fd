/*
 * Prints alpha(), where beta() is alpha_base() + 1 = 21, so alpha() is 21 * 2 = 42.
 */
#include <stdio.h>

int alpha(void);

int main(void)
{
    printf("alpha() returns %d\n", alpha());
    return 0;
}
