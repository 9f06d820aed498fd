// Companion of regdrive: the sample component DLLs are outside components, built here only
// so that the demonstration runs. This DllMain, linked into each of them, prints when the
// DLL is loaded and when it is unloaded, and whether FreeLibrary or the end of the process
// unloaded it: a run shows that regdrive frees the library after a successful load.
// stdio.h before windows.h keeps printf the C run-time DLL's (see regdrive.cpp).
#include <stdio.h>
#include <windows.h>
#include <string.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved)
{
    if (fdwReason != DLL_PROCESS_ATTACH && fdwReason != DLL_PROCESS_DETACH)
        return TRUE;

    // The file name of this DLL, without its directory.
    char szPath[MAX_PATH];
    DWORD nLength = GetModuleFileNameA(hinstDLL, szPath, sizeof szPath);
    if (nLength == 0 || nLength >= sizeof szPath)
        strcpy(szPath, "component");
    const char *pszName = strrchr(szPath, '\\');
    pszName = pszName ? pszName + 1 : szPath;

    if (fdwReason == DLL_PROCESS_ATTACH)
        printf("%s: loaded\n", pszName);
    else
        // The loader passes a null reserved pointer when FreeLibrary unloads the DLL.
        printf("%s: unloaded %s\n", pszName,
               lpvReserved == NULL ? "by FreeLibrary" : "at process exit");
    // Flushed at once: at process exit the run-time library may have flushed already.
    fflush(stdout);
    return TRUE;
}
