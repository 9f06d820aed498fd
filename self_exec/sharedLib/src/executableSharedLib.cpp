// A shared library that can also be started as a program.
//
// Two things make `./libselfexec.so` start: the library names the dynamic loader as its
// program interpreter (the array below lands in ".interp", so the link editor gives the
// library PT_INTERP and PT_PHDR segments), and its ELF entry point is `main` (set at link
// time with -e main). Loaded as a dependency, the loader ignores both and only
// printMessage is used.
#include <stdio.h>
#include <unistd.h>

#include "executableSharedLib.h"

// The x86-64 dynamic loader, the same one an ordinary x86-64 program names.
__attribute__((used, section(".interp"))) static const char service_interp[] =
    "/lib64/ld-linux-x86-64.so.2";

extern "C" void printMessage()
{
    puts("Running the function exported from the shared library");
}

// The entry point when the library is started as a program. The loader jumps here; nothing
// calls it. So no start-up routine has run, argc and argv are not in the parameters, there
// is no return address to return to, and the stack pointer is 16-byte aligned, where a
// called function expects it 8 bytes off. force_align_arg_pointer makes main realign the
// stack itself, so the functions it calls get the alignment the calling convention promises.
__attribute__((force_align_arg_pointer)) int main(int, char **)
{
    printf("Shared library %s() function\n", __FUNCTION__);

    // _exit ends the process without running exit handlers or flushing stdio buffers.
    // Standard output is fully buffered when it is a pipe or a file, so flush it first:
    // otherwise the line would reach only a terminal.
    fflush(stdout);
    _exit(0);
}
