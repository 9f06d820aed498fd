// The interface that libselfexec.so offers when it is used as an ordinary shared library.
#ifndef EXECUTABLE_SHARED_LIB_H
#define EXECUTABLE_SHARED_LIB_H

extern "C" void printMessage();

#endif
