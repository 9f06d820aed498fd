// Lets the library report which who() and which shared_value its own code reached.
#include "calls.h"

int main()
{
    report();
    return 0;
}
