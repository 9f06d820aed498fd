#include <stdio.h>

const char *origin(void);
int extra(void);

/* main-extra.o's own origin(); libextra.a's extra.o defines one too. */
const char *origin(void)
{
    return "main-extra.o";
}

int main(void)
{
    printf("origin() is %s's, extra() returns %d\n", origin(), extra());
    return 0;
}
