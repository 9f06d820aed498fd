// More functions of libkelvo.so.1 in its namespace. purposefully_identical_function_name has
// the same unqualified name in both libraries; the namespace gives it a mangled name of its
// own, so the two never collide.

#include <stdio.h>

namespace shlib_newer
{

int shlib_newer_extra_function()
{
    puts(__FUNCTION__);
    return 0;
}

int purposefully_identical_function_name()
{
    return 343;
}

} // namespace shlib_newer
