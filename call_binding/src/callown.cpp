// A program that defines the library's names itself: the program comes first in the
// lookup order, so its definitions serve every default lookup, the library's own included.
#include "calls.h"

const char *shared_value = "the program's";

const char *who(void)
{
    return "the program's";
}

int main()
{
    report();
    return 0;
}
