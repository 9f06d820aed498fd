// greet.dll: the library that importer.exe is linked against through its import library.
// greet.def lists what it exports and how: by name, by ordinal only, and a forwarder.
// stdio.h before windows.h keeps printf the C run-time DLL's (see the Makefile).
#include <stdio.h>

#include "greet.h"

extern "C" {

void greet_hello(void)
{
    printf("greet.dll: greet_hello\n");
}

void greet_plain(void)
{
    printf("greet.dll: greet_plain\n");
}

int greet_secret(void)
{
    return 7;
}

}
