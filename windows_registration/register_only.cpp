// Companion of regdrive: a component that can register itself but exports no
// DllUnregisterServer, so asking it to unregister fails.
#include <stdio.h>
#include <windows.h>

extern "C" HRESULT __stdcall DllRegisterServer(void)
{
    printf("register_only.dll: DllRegisterServer called\n");
    return S_OK;
}
