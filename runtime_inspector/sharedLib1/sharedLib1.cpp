// Companion library libdemo1.so: the library segwalk is linked against. The loader maps it
// before main runs; its one function says who it is and what it received.
#include <stdio.h>

#include "sharedLib1Functions.h"

extern "C" void sharedLib1Function(int nArgument)
{
    printf("libdemo1.so: %s(%d)\n", __FUNCTION__, nArgument);
}
