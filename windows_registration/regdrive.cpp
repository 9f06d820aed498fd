// regdrive: loads the dynamic-link library named by its first argument and asks it to
// register itself (DllRegisterServer) or, given any further argument, to unregister itself
// (DllUnregisterServer), then unloads it. Every failure is one message and exit code -1.
// stdio.h comes first: windows.h pulls in a libstdc++ header that switches printf to
// mingw's own inline implementation; declared before that, printf stays the C run-time
// DLL's function and is imported from it.
#include <stdio.h>
#include <windows.h>

// The self-registration entry points of an in-process component: no parameters, a 32-bit
// status, called with the __stdcall convention (the callee removes its arguments).
typedef LONG(__stdcall *SelfRegistrationFunction)(void);

int main(int argc, char *argv[])
{
    // Without a library name LoadLibraryA would be handed no name at all.
    if (argc < 2)
    {
        printf("Usage: regdrive <library> [unregister]\n");
        return -1;
    }

    HMODULE hModule = LoadLibraryA(argv[1]);
    if (hModule == NULL)
    {
        printf("Failed loading %s\n", argv[1]);
        return -1;
    }

    // Only the presence of a further argument counts, never its text.
    bool bRegister = argc < 3;
    SelfRegistrationFunction entryPoint = (SelfRegistrationFunction)GetProcAddress(
        hModule, bRegister ? "DllRegisterServer" : "DllUnregisterServer");
    if (entryPoint == NULL)
    {
        // Neither message ends with a line break.
        if (bRegister)
            printf("Failed finding the symbol \"DllRegisterServer\"");
        else
            printf("Failed finding the symbol \"DllUnregisterServer\"");
        FreeLibrary(hModule);
        return -1;
    }

    // The status the library reports is not looked at.
    entryPoint();
    FreeLibrary(hModule);
    return 0;
}
