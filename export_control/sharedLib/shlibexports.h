// The interface of libshlib.so.1: what a client may call, read and write. Everything here
// keeps its plain C name in the library's dynamic symbol table.
#ifndef SHLIBEXPORTS_H
#define SHLIBEXPORTS_H

#ifdef __cplusplus
extern "C"
{
#endif

    // Exported variables. nShlibNonStaticVariable starts at 2 and scales the exported function;
    // nShlibExportedVariable starts at 0 and receives what shlib_abi_initialize computes.
    extern int nShlibNonStaticVariable;
    extern int nShlibExportedVariable;

    // Exported functions.
    int shlib_nonstatic_exported_function(int x, int y);
    int shlib_abi_initialize(int x, int y);
    int shlib_abi_uninitialize(void);
    int shlib_abi_reinitialize(int x, int y);

#ifdef __cplusplus
}
#endif

#endif
