// The position-independent part of libmarbet.so. Its call of printStaticLibMessage goes
// through the library's PLT to the exported symbol, so a definition that comes earlier in
// the process's lookup order (one exported by the program, say) is called instead.
#include <stdio.h>

extern "C" void printStaticLibMessage(int n);

extern "C" void printMessage(void)
{
    puts("Running the function exported from the shared library");
    printStaticLibMessage(1);
}
