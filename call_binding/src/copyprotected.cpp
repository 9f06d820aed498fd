// A program at a fixed address that reads the library's variable directly: the link editor
// would copy the variable into the program (a copy relocation), which a protected variable
// forbids, since the library's own code reads its own copy.
#include <stdio.h>

#include "calls.h"

int main()
{
    printf("the program read shared_value: %s\n", shared_value);
    report();
    return 0;
}
