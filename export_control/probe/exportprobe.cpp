// exportprobe: a companion program that opens the two export-control libraries at run time
// and shows what a lookup by name finds in each, and what the entry points compute.
//
//   exportprobe [x y]      (x and y default to 1 and 2)
//
// The libraries are opened by paths that start with $ORIGIN, which the loader replaces with
// the directory of this program: the probe finds its siblings ../sharedLib and
// ../script_visibility from any working directory, and loads nothing from anywhere else.

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{

const char SHLIB_PATH[] = "$ORIGIN/../sharedLib/libshlib.so.1";
const char VISCTL_PATH[] = "$ORIGIN/../script_visibility/libvisctl.so";

typedef int (*pair_function)(int, int);
typedef int (*no_arg_function)(void);

// Looks up every name, says for each whether dlsym found it.
void report_lookups(void *handle, const char *const *names, int count)
{
    for (int i = 0; i < count; ++i)
    {
        bool found = dlsym(handle, names[i]) != nullptr;
        printf("  %-10s %s\n", found ? "found:" : "not found:", names[i]);
    }
}

void *open_library(const char *path)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        printf("cannot open %s: %s\n", path, dlerror());
    }
    return handle;
}

// A decimal int with nothing after it; false when the text is not one.
bool parse_int(const char *text, int *value)
{
    char *end = nullptr;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX)
    {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

int probe_shlib(int x, int y)
{
    void *handle = open_library(SHLIB_PATH);
    if (handle == nullptr)
    {
        return 1;
    }
    printf("libshlib.so.1, opened as %s\n", SHLIB_PATH);
    static const char *const names[] = {
        "shlib_nonstatic_exported_function",
        "shlib_abi_initialize",
        "shlib_abi_uninitialize",
        "shlib_abi_reinitialize",
        "nShlibNonStaticVariable",
        "nShlibExportedVariable",
        "shlib_static_function",
        "shlib_nonstatic_hidden_function",
        "nshlibStaticVariable",
        // g++ gives the static variable this mangled local name: the name it really has
        // in the static symbol table is not found either.
        "_ZL20nshlibStaticVariable",
    };
    report_lookups(handle, names, sizeof names / sizeof names[0]);

    pair_function exported =
        reinterpret_cast<pair_function>(dlsym(handle, "shlib_nonstatic_exported_function"));
    pair_function initialize =
        reinterpret_cast<pair_function>(dlsym(handle, "shlib_abi_initialize"));
    no_arg_function uninitialize =
        reinterpret_cast<no_arg_function>(dlsym(handle, "shlib_abi_uninitialize"));
    pair_function reinitialize =
        reinterpret_cast<pair_function>(dlsym(handle, "shlib_abi_reinitialize"));
    int *nonstatic = static_cast<int *>(dlsym(handle, "nShlibNonStaticVariable"));
    int *exported_variable = static_cast<int *>(dlsym(handle, "nShlibExportedVariable"));
    if (exported == nullptr || initialize == nullptr || uninitialize == nullptr ||
        reinitialize == nullptr || nonstatic == nullptr || exported_variable == nullptr)
    {
        printf("libshlib.so.1 lacks an exported name\n");
        dlclose(handle);
        return 1;
    }

    printf("  nShlibNonStaticVariable = %d, nShlibExportedVariable = %d\n", *nonstatic,
           *exported_variable);
    printf("  shlib_nonstatic_exported_function(%d, %d) = %d\n", x, y, exported(x, y));
    int result = initialize(x, y);
    printf("  shlib_abi_initialize(%d, %d) = %d, nShlibExportedVariable = %d\n", x, y, result,
           *exported_variable);
    result = uninitialize();
    printf("  shlib_abi_uninitialize() = %d, nShlibExportedVariable = %d\n", result,
           *exported_variable);

    // A client may write the exported variable; the library reads it through its GOT slot.
    *nonstatic = 5;
    printf("  nShlibNonStaticVariable = %d (written by the probe)\n", *nonstatic);
    printf("  shlib_nonstatic_exported_function(%d, %d) = %d\n", x, y, exported(x, y));
    result = reinitialize(x, y);
    printf("  shlib_abi_reinitialize(%d, %d) = %d, nShlibExportedVariable = %d\n", x, y, result,
           *exported_variable);
    dlclose(handle);
    return 0;
}

int probe_visctl()
{
    void *handle = open_library(VISCTL_PATH);
    if (handle == nullptr)
    {
        return 1;
    }
    printf("libvisctl.so, opened as %s\n", VISCTL_PATH);
    static const char *const names[] = {"first_function", "second_function", "third_function"};
    report_lookups(handle, names, sizeof names / sizeof names[0]);

    no_arg_function first = reinterpret_cast<no_arg_function>(dlsym(handle, "first_function"));
    if (first == nullptr)
    {
        printf("libvisctl.so lacks first_function\n");
        dlclose(handle);
        return 1;
    }
    printf("  first_function() = %d\n", first());
    dlclose(handle);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int x = 1;
    int y = 2;
    if (argc != 1 && (argc != 3 || !parse_int(argv[1], &x) || !parse_int(argv[2], &y)))
    {
        printf("usage: exportprobe [x y]   (x and y: int values)\n");
        return 2;
    }
    if (probe_shlib(x, y) != 0)
    {
        return 1;
    }
    putchar('\n');
    return probe_visctl();
}
