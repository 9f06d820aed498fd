// Code that only calls functions of another module and takes no address of any data:
// compiled for x86-64 without -fPIC, it still links into a shared object. Each call is a
// 32-bit displacement to a PLT stub (R_X86_64_PLT32) that the link editor builds inside
// the library itself; nothing in the code is left for the loader to patch.
// printStaticLibMessage is the message library's static part; this library leaves it
// undefined, for the loader to find in whatever module defines it.

extern "C" void printStaticLibMessage(int n);

extern "C" void printTwoMessages(int n)
{
    printStaticLibMessage(n);
    printStaticLibMessage(n + 1);
}
