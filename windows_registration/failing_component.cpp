// Companion of regdrive: a component whose entry points run but report failure (E_FAIL).
// regdrive does not look at the status, so it still ends with exit code 0.
#include <stdio.h>
#include <windows.h>

extern "C" HRESULT __stdcall DllRegisterServer(void)
{
    printf("failing_component.dll: DllRegisterServer returns E_FAIL\n");
    return E_FAIL;
}

extern "C" HRESULT __stdcall DllUnregisterServer(void)
{
    printf("failing_component.dll: DllUnregisterServer returns E_FAIL\n");
    return E_FAIL;
}
