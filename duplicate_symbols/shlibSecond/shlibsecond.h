// Interface of libsecond.so.1: plain C names, no symbol versions, default visibility.
// shlib_function is also defined by libfirst.so.1, under the same name.
#ifndef SHLIBSECOND_H
#define SHLIBSECOND_H

extern "C"
{
    void shlibsecond_function(void);
    void shlibsecond_another_function(void);
    void shlib_function(void);
}

#endif
