/*
 * Calls bump once, then prints counter as bump left it.
 */
#include <stdio.h>

int counter;
void bump(void);

int main(void)
{
    bump();
    printf("counter = %d\n", counter);
    return 0;
}
