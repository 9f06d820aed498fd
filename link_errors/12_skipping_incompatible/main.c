/*
 * Prints the int that square returns for the argument 7, through printf.
 */
#include <stdio.h>

int square(int x);

int main(void)
{
    printf("square(7) = %d\n", square(7));
    return 0;
}
