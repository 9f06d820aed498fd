// libinterpose.so: a companion, not part of the demonstration. It defines a function of the
// same name and type as libshlib.so.1's exported shlib_nonstatic_exported_function, and
// nothing else. Loaded ahead of libshlib.so.1 (LD_PRELOAD), it comes first in the lookup
// order, so the library's own call of that function through its PLT slot lands here:
//
//   cd export_control/probe
//   LD_PRELOAD=../interposer/libinterpose.so ./exportprobe
//
// It returns x + y, which is never what the library's version computes for the same
// arguments unless x + y is 0 (wrapping modulo 2^32 like the library does).

#include <stdio.h>

extern "C" int shlib_nonstatic_exported_function(int x, int y)
{
    int sum = static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(y));
    printf("  libinterpose.so: shlib_nonstatic_exported_function(%d, %d) returns %d\n", x, y,
           sum);
    return sum;
}
