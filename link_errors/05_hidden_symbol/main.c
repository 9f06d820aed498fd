#include <stdio.h>

void use(void);

/* Hidden: the name is meant to stay inside the program. */
__attribute__((visibility("hidden"))) void helper(void)
{
    puts("helper() called from libuse.so");
}

int main(void)
{
    use();
    return 0;
}
