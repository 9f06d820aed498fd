/*
 * Prints a() and b() by calling both directly, so the line shows 2 and 1.
 */
#include <stdio.h>

int a(void);
int b(void);

int main(void)
{
    printf("a() returns %d, b() returns %d\n", a(), b());
    return 0;
}
