// libwestro.so.1: one exported function, found at run time by the library's SONAME.
#include <stdio.h>

extern "C" int shlib_demo_function(int x)
{
    printf("%s()\n", __FUNCTION__);
    // Twice x, wrapping modulo 2^32: the sum is taken in unsigned arithmetic, where
    // overflow is defined, and converted back.
    return static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(x));
}
