/*
 * Prints used(1) = 10, add_one(1) = 2 and increment(1) = 2, then whether add_one and increment
 * share one address.
 */
#include <stdio.h>

int used(int value);
int add_one(int value);
int increment(int value);

int main(void)
{
    printf("used(1) = %d, add_one(1) = %d, increment(1) = %d\n",
           used(1), add_one(1), increment(1));
    printf("add_one and increment are %s\n",
           (void *)add_one == (void *)increment ? "one function" : "two functions");
    return 0;
}
