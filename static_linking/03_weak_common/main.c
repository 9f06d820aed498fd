/*
 * Prints greeting(): the weak default unless a strong definition is also linked in.
 */
#include <stdio.h>

const char *greeting(void);

int main(void)
{
    printf("greeting() is the %s\n", greeting());
    return 0;
}
