// importer.exe: a program linked against DLLs through import libraries. One run shows
// - a call through the import address table (IAT) slot that the loader filled in, and a
//   call through a jump stub;
// - an import by ordinal and a forwarded export;
// - a DLL moved away from its preferred base, its pointers fixed by base relocations;
// - a delay-loaded DLL, loaded at the first call to it.
// stdio.h before windows.h keeps printf the C run-time DLL's (see the Makefile).
#include <stdio.h>
#include <windows.h>

#define GREET_IMPORT
#include "greet.h"

extern "C" {
// late.dll's function, through the delay-import library: declared as any function.
void late_hello(void);
// movable.dll's variable: a data import is reached through its pointer only.
__declspec(dllimport) extern const char *movable_text;

// The IAT slots themselves, by the names the import libraries give them (the C name
// gains a leading underscore on i386: _imp__greet_hello is __imp__greet_hello).
extern void *_imp__greet_hello;
extern void *_imp__greet_wave;
extern void *_imp__late_hello;
}

// The base movable.dll was linked for (the Makefile passes the same value to the link).
#ifndef MOVABLE_BASE
#error "build with -DMOVABLE_BASE=<the --image-base of movable.dll>"
#endif

static const char *yes(bool b)
{
    return b ? "yes" : "no";
}

// The module whose image holds an address (not counted as a use of the module).
static HMODULE module_of(const void *address)
{
    HMODULE module = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)address, &module))
        return NULL;
    return module;
}

int main()
{
    // Unbuffered: a run that dies at the delay-loaded call still shows every line before.
    setvbuf(stdout, NULL, _IONBF, 0);

    printf("importer: greet_hello, called through its IAT slot\n");
    greet_hello();
    printf("importer: greet_plain, called through a jump stub\n");
    greet_plain();
    printf("importer: greet_secret, imported by ordinal 7, returns %d\n", greet_secret());
    printf("importer: greet_wave, which greet.dll forwards to farewell.dll\n");
    greet_wave();

    HMODULE greet = GetModuleHandleA("greet.dll");
    printf("importer: greet_hello's IAT slot holds what GetProcAddress finds: %s\n",
           yes(greet && _imp__greet_hello == (void *)GetProcAddress(greet, "greet_hello")));
    printf("importer: greet_wave's IAT slot points into farewell.dll: %s\n",
           yes(module_of(_imp__greet_wave) == GetModuleHandleA("farewell.dll")));

    HMODULE movable = GetModuleHandleA("movable.dll");
    printf("importer: movable.dll, linked for 0x%08x, loaded there: %s\n",
           (unsigned)MOVABLE_BASE, yes(movable == (HMODULE)MOVABLE_BASE));
    printf("importer: movable.dll, its pointer: %s\n", movable_text);

    HMODULE self = GetModuleHandleA(NULL);
    printf("importer: late.dll loaded before the first call: %s\n",
           yes(GetModuleHandleA("late.dll") != NULL));
    printf("importer: late_hello's IAT slot points into importer.exe: %s\n",
           yes(module_of(_imp__late_hello) == self));
    late_hello();
    HMODULE late = GetModuleHandleA("late.dll");
    printf("importer: late.dll loaded after the first call: %s\n", yes(late != NULL));
    printf("importer: late_hello's IAT slot points into late.dll: %s\n",
           yes(late && module_of(_imp__late_hello) == late));
    return 0;
}
