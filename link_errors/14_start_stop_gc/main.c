/* Calls every handler registered in the section "handlers". */
#include <stdio.h>

typedef void handler(void);
extern handler *const __start_handlers[], *const __stop_handlers[];

int main(void)
{
    for (handler *const *h = __start_handlers; h < __stop_handlers; h++)
        (*h)();
    printf("%d handler(s)\n", (int)(__stop_handlers - __start_handlers));
    return 0;
}
