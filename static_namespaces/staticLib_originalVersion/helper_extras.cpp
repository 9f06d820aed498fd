// Two more functions of the static library's kind, delivered as an object of their own.
// No shared library links this object.

#include <stdio.h>

#include "staticlib.h"

int staticlib_third_function(int x)
{
    puts(__FUNCTION__);
    return static_cast<int>(static_cast<unsigned>(x) + 1u);
}

int staticlib_fourth_function(int x)
{
    puts(__FUNCTION__);
    return static_cast<int>(static_cast<unsigned>(x) + 2u);
}
