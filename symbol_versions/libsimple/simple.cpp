// Companion library libsimple.so: the versioned library that the four clients of this
// directory are linked against and run with. It is kept as small as the point allows.
//
// One source, four stages of the library (LIBSIMPLE_STAGE 1 to 4), each linked with the
// version script in its scenario's sharedLib/ directory:
//   1  first release: node LIBSIMPLE_1.0 with first_function and second_function
//   2  minor release: adds node LIBSIMPLE_1.1 with fourth_function
//   3  adds node LIBSIMPLE_2.0: first_function with the same parameter, new behaviour
//   4  adds node LIBSIMPLE_3.0: first_function with a second parameter
// A stage removes nothing that an earlier one defined. Each definition of first_function has
// its own name in this file; a .symver directive exports it as "first_function" at its node.
// "@@" marks the default version, the one a program linked against this stage records;
// a single "@" keeps an older version for the programs linked against an earlier stage.
// The version script hides the names used inside this file.
//
// Every function prints the name and node that ran, so a run shows the binding.

#include <cstdio>

#include "simple.h"

namespace
{
// Results wrap modulo 2^32, computed in unsigned arithmetic (no undefined behaviour).
// Stages 1 and 2 compute nothing that needs it.
[[maybe_unused]] int wrapped(unsigned int n)
{
    return static_cast<int>(n);
}
} // namespace

// first_function at LIBSIMPLE_1.0: the first release's behaviour, kept at every stage.
extern "C" int first_function_1_0(int x)
{
    printf("first_function@LIBSIMPLE_1.0(%d) = %d\n", x, x);
    return x;
}
#if LIBSIMPLE_STAGE < 3
__asm__(".symver first_function_1_0, first_function@@LIBSIMPLE_1.0");
#else
__asm__(".symver first_function_1_0, first_function@LIBSIMPLE_1.0");
#endif

#if LIBSIMPLE_STAGE >= 3
// first_function at LIBSIMPLE_2.0: same parameter, changed behaviour (ten times the result).
extern "C" int first_function_2_0(int x)
{
    int nResult = wrapped(10u * static_cast<unsigned int>(x));
    printf("first_function@LIBSIMPLE_2.0(%d) = %d\n", x, nResult);
    return nResult;
}
#if LIBSIMPLE_STAGE < 4
__asm__(".symver first_function_2_0, first_function@@LIBSIMPLE_2.0");
#else
__asm__(".symver first_function_2_0, first_function@LIBSIMPLE_2.0");
#endif
#endif

#if LIBSIMPLE_STAGE >= 4
// first_function at LIBSIMPLE_3.0: a second parameter, and a result that callers divide by
// 1000. It is 100 * x * y: first_function(1, 1000) gives 100000, a term of 100.
extern "C" int first_function_3_0(int x, int y)
{
    int nResult = wrapped(100u * static_cast<unsigned int>(x) * static_cast<unsigned int>(y));
    printf("first_function@LIBSIMPLE_3.0(%d, %d) = %d\n", x, y, nResult);
    return nResult;
}
__asm__(".symver first_function_3_0, first_function@@LIBSIMPLE_3.0");
#endif

// second_function and fourth_function never change: the version script puts each plain
// name in its node, LIBSIMPLE_1.0 and LIBSIMPLE_1.1.
extern "C" int second_function(int x)
{
    printf("second_function@LIBSIMPLE_1.0(%d) = %d\n", x, x);
    return x;
}

#if LIBSIMPLE_STAGE >= 2
extern "C" int fourth_function(int x)
{
    printf("fourth_function@LIBSIMPLE_1.1(%d) = %d\n", x, x);
    return x;
}
#endif
