// Two libraries define shlib_function. The calls below reach libsecond.so.1 first, yet
// shlib_function runs libfirst.so.1's definition: the loader looks every name up in the
// order of the NEEDED list (the program, libfirst.so.1, libsecond.so.1, libc.so.6), not
// in the order of the calls, even though lazy binding looks the name up only at its first
// call.

#include "../shlibFirst/shlibfirst.h"
#include "../shlibSecond/shlibsecond.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;

    shlibsecond_function();
    shlibsecond_another_function();
    shlib_function();
    shlibfirst_function();
    return 0;
}
