// late.dll: delay-loaded by importer.exe, so the loader does not load it at start-up; the
// first call to late_hello does (through the delay-load helper linked into the program).
// It says when it is loaded.
#include <stdio.h>
#include <windows.h>

extern "C" void late_hello(void)
{
    printf("late.dll: late_hello\n");
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        printf("late.dll: loaded\n");
    return TRUE;
}
