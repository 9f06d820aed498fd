// The interface of libsimple.so as one stage of the library offers it. LIBSIMPLE_STAGE (1 to
// 4) selects the stage: the library is built with it, and a program compiled with it sees the
// functions of that stage under their plain names. Which version node each name stands for is
// decided at link time, by the library that the program is linked against.
#ifndef SIMPLE_H
#define SIMPLE_H

#ifndef LIBSIMPLE_STAGE
#error "define LIBSIMPLE_STAGE (1 to 4): the stage of libsimple.so to build or use"
#endif

extern "C"
{
#if LIBSIMPLE_STAGE >= 4
    // Stage 4 (LIBSIMPLE_3.0): a second parameter; the result is 1000 times larger.
    int first_function(int x, int y);
#else
    int first_function(int x);
#endif

    int second_function(int x);

#if LIBSIMPLE_STAGE >= 2
    // Stage 2 (LIBSIMPLE_1.1): a function added in a minor release.
    int fourth_function(int x);
#endif
}

#endif
