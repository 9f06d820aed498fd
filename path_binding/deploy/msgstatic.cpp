// The static part of libmarbet.so, compiled without position independence: the addresses
// of its strings and of __printf_chk are written into its code, so the library that holds
// it carries text relocations. Compiled for x86-64 in the large code model, the same code
// is msgstatic.o, which an x86-64 shared object can hold as well.
#include <stdio.h>

extern "C" void printStaticLibMessage(int n)
{
    printf("Executing %s(%d)\n", __FUNCTION__, n);
}
