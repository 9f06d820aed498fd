/*
 * Prints the value that lib returns, through printf: "lib() returns 42".
 */
#include <stdio.h>

int lib(void);

int main(void)
{
    printf("lib() returns %d\n", lib());
    return 0;
}
