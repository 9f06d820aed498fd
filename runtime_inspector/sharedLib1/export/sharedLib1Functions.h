// Companion library libdemo1.so: the function a program calls through its NEEDED entry.
#ifndef SHAREDLIB1FUNCTIONS_H
#define SHAREDLIB1FUNCTIONS_H

extern "C" void sharedLib1Function(int nArgument);

#endif
