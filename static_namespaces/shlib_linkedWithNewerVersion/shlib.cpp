// The summing function of libkelvo.so.1, in the library's own namespace. It calls the
// static library's functions by their exported (mangled, global) names: the code is not
// position-independent, so each call is a displacement the loader patches in after looking
// the name up in the process, and the copy that comes first in that lookup is the one that
// runs, not necessarily the copy linked into this library.

#include "staticlib.h"

namespace shlib_newer
{

int shlib_newer_function()
{
    int nRetValue = 0;
    // Summed in unsigned arithmetic: wraps modulo 2^32 rather than overflowing.
    nRetValue = static_cast<int>(static_cast<unsigned>(nRetValue) +
                                 static_cast<unsigned>(staticlib_first_function(1)));
    nRetValue = static_cast<int>(static_cast<unsigned>(nRetValue) +
                                 static_cast<unsigned>(staticlib_second_function(2)));
    return nRetValue;
}

} // namespace shlib_newer
