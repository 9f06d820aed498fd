// Companion client of libkelvo.so.1 and libdrammel.so.1 (not a deliverable of its own):
// it shows which copy of the static library's functions serves each library's summing
// function.
//
//   nsclient [-local] LIBRARY [LIBRARY]     LIBRARY: libkelvo.so.1 or libdrammel.so.1
//
// The libraries are opened with dlopen in the order given, with global visibility
// (RTLD_GLOBAL: each one joins the lookup scope of everything loaded after it) or, after
// -local, with local visibility (RTLD_LOCAL: each one resolves its names in the program's
// scope, then in its own). Then every function of every library is called, grouped by
// function. A summing function returns 303 when it ran the newer static library's
// functions and 6 when it ran the original's, whichever library it belongs to. Last, two
// static-library functions are looked up in the program's global scope, as a direct call
// from the program would be bound: with global visibility the first library's copy serves.
// The libraries are found through the program's RUNPATH, which names its sibling
// directories relative to the program's own ($ORIGIN), not to the working directory.

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

namespace
{

// A function of a library: the name a reader knows it by, and its (mangled) symbol.
struct Function
{
    const char *name;
    const char *symbol;
};

struct Library
{
    const char *soname;
    Function summing;
    Function extra;
    Function same_name;
};

const Library known_libraries[] = {
    {"libkelvo.so.1",
     {"shlib_newer::shlib_newer_function()", "_ZN11shlib_newer20shlib_newer_functionEv"},
     {"shlib_newer::shlib_newer_extra_function()",
      "_ZN11shlib_newer26shlib_newer_extra_functionEv"},
     {"shlib_newer::purposefully_identical_function_name()",
      "_ZN11shlib_newer36purposefully_identical_function_nameEv"}},
    {"libdrammel.so.1",
     {"shlib_original::shlib_original_function()",
      "_ZN14shlib_original23shlib_original_functionEv"},
     {"shlib_original::shlib_original_extra_function()",
      "_ZN14shlib_original29shlib_original_extra_functionEv"},
     {"shlib_original::purposefully_identical_function_name()",
      "_ZN14shlib_original36purposefully_identical_function_nameEv"}},
};

// Exported by both libraries under the same name; looked up through a library's handle, it
// is that library's own copy.
const Function unexported_function = {"staticlib_unexported_function(1000)",
                                      "_Z29staticlib_unexported_functioni"};

const int max_libraries = 2;

struct Opened
{
    const Library *library;
    void *handle;
};

const Library *find_library(const char *soname)
{
    for (const Library &library : known_libraries)
    {
        if (strcmp(library.soname, soname) == 0)
        {
            return &library;
        }
    }
    return nullptr;
}

// Looks a function up in one library; reports and returns null when it is missing.
void *look_up(const Opened &opened, const Function &function)
{
    dlerror();
    void *address = dlsym(opened.handle, function.symbol);
    if (address == nullptr)
    {
        const char *error = dlerror();
        printf("%s: no %s: %s\n", opened.library->soname, function.symbol,
               error != nullptr ? error : "null address");
    }
    return address;
}

bool call_int_void(const Opened &opened, const Function &function)
{
    void *address = look_up(opened, function);
    if (address == nullptr)
    {
        return false;
    }
    printf("calling %s in %s\n", function.name, opened.library->soname);
    int nResult = reinterpret_cast<int (*)()>(address)();
    printf("returned %d\n", nResult);
    return true;
}

bool call_unexported(const Opened &opened)
{
    void *address = look_up(opened, unexported_function);
    if (address == nullptr)
    {
        return false;
    }
    printf("calling %s in %s\n", unexported_function.name, opened.library->soname);
    int nResult = reinterpret_cast<int (*)(int)>(address)(1000);
    printf("returned %d\n", nResult);
    return true;
}

// Looks a function up the way a direct call from the program would be bound: in the
// global scope (the program, its libraries, and the libraries opened with RTLD_GLOBAL, in
// load order), and calls it with nArgument.
void call_from_program(const Function &function, int nArgument)
{
    void *address = dlsym(RTLD_DEFAULT, function.symbol);
    if (address == nullptr)
    {
        printf("%s: not in the program's scope\n", function.name);
        return;
    }
    printf("calling %s from the program's scope\n", function.name);
    int nResult = reinterpret_cast<int (*)(int)>(address)(nArgument);
    printf("returned %d\n", nResult);
}

// The newer version adds 100, the original 1: the result shows which copy serves.
const Function first_function = {"staticlib_first_function(0)", "_Z24staticlib_first_functioni"};

int usage()
{
    printf("usage: nsclient [-local] LIBRARY [LIBRARY] (LIBRARY: libkelvo.so.1 or "
           "libdrammel.so.1)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int nFirst = 1;
    int mode = RTLD_GLOBAL;
    const char *mode_name = "RTLD_GLOBAL";
    if (argc > 1 && strcmp(argv[1], "-local") == 0)
    {
        mode = RTLD_LOCAL;
        mode_name = "RTLD_LOCAL";
        nFirst = 2;
    }
    int nCount = argc - nFirst;
    if (nCount < 1 || nCount > max_libraries)
    {
        return usage();
    }

    Opened opened[max_libraries];
    for (int i = 0; i < nCount; ++i)
    {
        opened[i].library = find_library(argv[nFirst + i]);
        if (opened[i].library == nullptr)
        {
            return usage();
        }
    }

    for (int i = 0; i < nCount; ++i)
    {
        // Lazy binding for the procedure linkage table; the text relocations of the
        // libraries are applied at load time either way.
        opened[i].handle = dlopen(opened[i].library->soname, RTLD_LAZY | mode);
        if (opened[i].handle == nullptr)
        {
            const char *error = dlerror();
            printf("cannot open %s: %s\n", opened[i].library->soname,
                   error != nullptr ? error : "unknown error");
            return 1;
        }
        printf("opened %s with %s\n", opened[i].library->soname, mode_name);
    }

    bool ok = true;
    for (int i = 0; ok && i < nCount; ++i)
    {
        ok = call_int_void(opened[i], opened[i].library->summing);
    }
    for (int i = 0; ok && i < nCount; ++i)
    {
        ok = call_int_void(opened[i], opened[i].library->extra);
    }
    for (int i = 0; ok && i < nCount; ++i)
    {
        ok = call_int_void(opened[i], opened[i].library->same_name);
    }
    for (int i = 0; ok && i < nCount; ++i)
    {
        ok = call_unexported(opened[i]);
    }
    if (ok)
    {
        call_from_program(first_function, 0);
        call_from_program(unexported_function, 1000);
    }
    // The libraries stay open until the process ends.
    return ok ? 0 : 1;
}
