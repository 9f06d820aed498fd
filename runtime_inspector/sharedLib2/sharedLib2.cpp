// Companion library libdemo2.so: the library segwalk opens at run time. Its entry point has
// a plain (unmangled) name, so that dlsym finds it as "sharedLib2Function", and the shape
// of PFUNC: one int, no result.
#include <stdio.h>
#include <type_traits>

#include "sharedLib2Functions.h"

extern "C" void sharedLib2Function(int nArgument)
{
    printf("libdemo2.so: %s(%d)\n", __FUNCTION__, nArgument);
}

// The program calls this function through PFUNC: the two must agree.
static_assert(std::is_same<decltype(&sharedLib2Function), PFUNC>::value,
              "sharedLib2Function does not match PFUNC");
