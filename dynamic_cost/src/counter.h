// Vague linkage: an inline function's static local and a class template's static member
// are defined in every object that uses them, and must still be one variable in the
// process. GCC marks them STB_GNU_UNIQUE, and the loader binds every module to the first
// definition; a library that keeps them local (a version script's `local: *`) has its own.
#ifndef COUNTER_H
#define COUNTER_H

inline int next_id()
{
    static int n = 0;
    return ++n;
}

template <typename T> struct Tally {
    static int n;
};
template <typename T> int Tally<T>::n = 0;

#endif
