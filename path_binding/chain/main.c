/* The top of a chain: prog needs liba1.so, which needs liba2.so, which needs liba3.so. */
#include <stdio.h>

int a1(void);

int main(void)
{
    printf("a1() = %d\n", a1());
    return 0;
}
