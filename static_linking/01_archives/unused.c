#include <stdio.h>

/* libalpha.a: nothing refers to this member, so a link takes it only when told to take
   every member (--whole-archive). Its constructor shows whether it is in the program. */
__attribute__((constructor)) static void announce(void)
{
    puts("unused.o is linked in");
}

int unused(void)
{
    return 0;
}
