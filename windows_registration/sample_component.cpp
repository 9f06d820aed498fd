// Companion of regdrive: a sample in-process component that exports both self-registration
// entry points. Each says that it ran and reports success.
#include <stdio.h>
#include <windows.h>

extern "C" HRESULT __stdcall DllRegisterServer(void)
{
    printf("sample_component.dll: DllRegisterServer called\n");
    return S_OK;
}

extern "C" HRESULT __stdcall DllUnregisterServer(void)
{
    printf("sample_component.dll: DllUnregisterServer called\n");
    return S_OK;
}
