#include <stdio.h>

// 3 GiB of zeros: in .bss, which takes no room in the file; the kernel maps the pages
// when the program first touches them.
char table[3UL << 30];

// A small variable, placed after the table.
int count;

int main(void)
{
    table[sizeof table - 1] = 7;
    count = 42;
    printf("count = %d, last byte of the table = %d\n", count, table[sizeof table - 1]);
    return 0;
}
