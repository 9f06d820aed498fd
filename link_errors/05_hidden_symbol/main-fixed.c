#include <stdio.h>

void use(void);

/* Default visibility: the link editor exports it, as libuse.so needs it. */
void helper(void)
{
    puts("helper() called from libuse.so");
}

int main(void)
{
    use();
    return 0;
}
