// Interface of libfirst.so.1: plain C names, no symbol versions, default visibility.
#ifndef SHLIBFIRST_H
#define SHLIBFIRST_H

extern "C"
{
    void shlibfirst_function(void);
    void shlib_function(void);
}

#endif
