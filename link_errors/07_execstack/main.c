/*
 * Prints the int that answer returns, through printf.
 */
#include <stdio.h>

int answer(void);

int main(void)
{
    printf("answer() returns %d\n", answer());
    return 0;
}
