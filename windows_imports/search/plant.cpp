// plant.exe: where the loader finds a DLL. It imports planted.dll, which the loader finds
// at start-up, then loads plugin.dll by name three ways, and prints where each came from,
// as a path from the directory above its own (search\), or in full where the DLL lies
// elsewhere (the system directory).
// stdio.h before windows.h keeps printf the C run-time DLL's (see the Makefile).
#include <stdio.h>
#include <string.h>
#include <windows.h>

extern "C" __declspec(dllimport) int planted_id(void);

// The directory above the program's, with a backslash at its end.
static char top[MAX_PATH];

static void where(const char *what, const char *name, HMODULE module)
{
    char path[MAX_PATH];
    if (module == NULL) {
        printf("%s: not found (error %lu)\n", what, GetLastError());
        return;
    }
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        strcpy(path, name);
    size_t n = strlen(top);
    printf("%s: %s\n", what, _strnicmp(path, top, n) == 0 ? path + n : path);
}

int main()
{
    setvbuf(stdout, NULL, _IONBF, 0);

    // search\app\plant.exe -> search\ .
    DWORD length = GetModuleFileNameA(NULL, top, sizeof top);
    if (length == 0 || length >= sizeof top)
        return 1;
    for (int i = 0; i < 2; i++) {
        char *slash = strrchr(top, '\\');
        if (slash == NULL)
            return 1;
        *slash = '\0';
    }
    strcat(top, "\\");
    char dlldir[MAX_PATH];
    snprintf(dlldir, sizeof dlldir, "%sdlldir", top);

    planted_id();
    where("planted.dll, imported", "planted.dll", GetModuleHandleA("planted.dll"));

    // The standard order: the program's directory, the system directory, ..., PATH.
    HMODULE plugin = LoadLibraryA("plugin.dll");
    where("plugin.dll, LoadLibraryA", "plugin.dll", plugin);
    if (plugin)
        FreeLibrary(plugin);

    // SetDllDirectoryA adds one directory, searched before PATH.
    SetDllDirectoryA(dlldir);
    plugin = LoadLibraryA("plugin.dll");
    where("plugin.dll, after SetDllDirectoryA(dlldir)", "plugin.dll", plugin);
    if (plugin)
        FreeLibrary(plugin);
    SetDllDirectoryA(NULL);

    // The safe set: the program's directory, System32, and the directories added by
    // AddDllDirectory; not PATH.
    plugin = LoadLibraryExA("plugin.dll", NULL, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    where("plugin.dll, SEARCH_DEFAULT_DIRS", "plugin.dll", plugin);
    if (plugin)
        FreeLibrary(plugin);

    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, dlldir, -1, wide, MAX_PATH);
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(wide);
    plugin = LoadLibraryExA("plugin.dll", NULL, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    where("plugin.dll, the same after AddDllDirectory(dlldir)", "plugin.dll", plugin);
    if (plugin)
        FreeLibrary(plugin);
    if (cookie)
        RemoveDllDirectory(cookie);
    return 0;
}
