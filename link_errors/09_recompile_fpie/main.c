/*
 * Prints greeting's string between double quotes: greeting() returns "hello".
 */
#include <stdio.h>

const char *greeting(void);

int main(void)
{
    printf("greeting() returns \"%s\"\n", greeting());
    return 0;
}
