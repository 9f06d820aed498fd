#include <stdio.h>

const char *origin(void);

/* main.o's own origin(); libextra.a's extra.o defines one too. */
const char *origin(void)
{
    return "main.o";
}

int main(void)
{
    printf("origin() is %s's\n", origin());
    return 0;
}
