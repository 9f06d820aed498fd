// libshlib.so.1: one symbol of each kind a shared library can hold, and the way the
// library's own code reaches each of them.
//
//   file-local (static)     shlib_static_function, nshlibStaticVariable
//                           -> .symtab only; reached directly (call, GOT-relative read)
//   global, hidden          shlib_nonstatic_hidden_function
//                           -> .symtab only, as a local; reached by a direct call
//   global, exported        shlib_nonstatic_exported_function, shlib_abi_*, the variables
//                           -> .dynsym; reached through the PLT and GOT slots even from
//                              inside the library, so a definition loaded earlier (the
//                              executable's, say) takes their place
//
// All arithmetic wraps modulo 2^32: it is done on unsigned values, whose overflow is
// defined, and converted back to int at the end.

#include "shlibexports.h"

extern "C"
{

    int nShlibNonStaticVariable = 2;
    int nShlibExportedVariable = 0;

    static int nshlibStaticVariable = 3;

    static int shlib_static_function(int x, int y)
    {
        unsigned retValue = static_cast<unsigned>(x) + static_cast<unsigned>(y);
        retValue *= static_cast<unsigned>(nshlibStaticVariable);
        return static_cast<int>(retValue);
    }

    // Hidden at its definition: a global symbol that the link turns into a local one.
    __attribute__((visibility("hidden"))) int shlib_nonstatic_hidden_function(int x, int y)
    {
        return shlib_static_function(x, y);
    }

    int shlib_nonstatic_exported_function(int x, int y)
    {
        unsigned retValue = static_cast<unsigned>(shlib_static_function(x, y));
        retValue *= 2u;
        retValue *= static_cast<unsigned>(nShlibNonStaticVariable);
        return static_cast<int>(retValue);
    }

    int shlib_abi_initialize(int x, int y)
    {
        int first = shlib_nonstatic_hidden_function(x, y);
        int second = shlib_nonstatic_exported_function(x, y);
        nShlibExportedVariable =
            static_cast<int>(static_cast<unsigned>(first) + static_cast<unsigned>(second));
        return 0;
    }

    int shlib_abi_uninitialize(void)
    {
        return 0;
    }

    int shlib_abi_reinitialize(int x, int y)
    {
        shlib_abi_uninitialize();
        return shlib_abi_initialize(x, y);
    }

} // extern "C"
