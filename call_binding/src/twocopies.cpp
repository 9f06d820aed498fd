// Opens ./libcounter.so twice with dlopen (one copy: the second open finds the first) and
// once with dlmopen into a new namespace (a second copy, with a count of its own).
#include <dlfcn.h>
#include <stdio.h>

typedef int (*bump_fn)(void);

static bump_fn open_bump(void *lib, const char *how)
{
    if (lib == nullptr) {
        fprintf(stderr, "%s: %s\n(start twocopies from its own directory)\n", how, dlerror());
        return nullptr;
    }
    return reinterpret_cast<bump_fn>(dlsym(lib, "bump"));
}

int main()
{
    bump_fn first = open_bump(dlopen("./libcounter.so", RTLD_NOW), "dlopen");
    bump_fn again = open_bump(dlopen("./libcounter.so", RTLD_NOW), "dlopen");
    bump_fn other = open_bump(dlmopen(LM_ID_NEWLM, "./libcounter.so", RTLD_NOW), "dlmopen");
    if (first == nullptr || again == nullptr || other == nullptr)
        return 1;
    int a = first();
    int b = first();
    int c = again();
    int d = other();
    printf("dlopen:  bump() = %d, bump() = %d\n", a, b);
    printf("dlopen again, the same copy:  bump() = %d\n", c);
    printf("dlmopen, a second copy:  bump() = %d\n", d);
    return 0;
}
