// What a program that opens libdemo2.so at run time needs to know about it: the type of
// its entry point. The program finds the function by name with dlsym, so nothing here
// makes it refer to the library at link time.
#ifndef SHAREDLIB2FUNCTIONS_H
#define SHAREDLIB2FUNCTIONS_H

// sharedLib2Function takes one int and returns nothing.
typedef void (*PFUNC)(int);

#endif
