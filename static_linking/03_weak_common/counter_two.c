#include <stdio.h>

/* The same common symbol: the link editor merges the two into one variable. */
int counter;
void bump(void);

int main(void)
{
    bump();
    bump();
    printf("counter = %d\n", counter);
    return 0;
}
