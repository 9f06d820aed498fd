/*
 * Prints one(), which chains through two() and three(): 1 + 1 + 1 = 3.
 */
#include <stdio.h>

int one(void);

int main(void)
{
    printf("one() returns %d\n", one());
    return 0;
}
