// Opens a library that the process already has (libc.so.6) and one it has not (libnew.so,
// found through the program's RUNPATH), and looks one name up in each. Each step is a
// function of its own, so that a profiler (valgrind --tool=callgrind) shows its cost.
#include <dlfcn.h>
#include <cstdio>

__attribute__((noinline)) static void *open_loaded() { return dlopen("libc.so.6", RTLD_NOW); }
__attribute__((noinline)) static void *open_new() { return dlopen("libnew.so", RTLD_NOW); }
__attribute__((noinline)) static void *find_in_loaded(void *handle) {
    return dlsym(handle, "puts");
}
__attribute__((noinline)) static void *find_in_new(void *handle) {
    return dlsym(handle, "new_function");
}

int main() {
    void *loaded = open_loaded();
    void *fresh = open_new();
    if (!loaded || !fresh) {
        std::fprintf(stderr, "dlcost: %s (build it with make)\n", dlerror());
        return 1;
    }
    void *puts_address = find_in_loaded(loaded);
    auto answer = reinterpret_cast<int (*)()>(find_in_new(fresh));
    if (!puts_address || !answer) {
        std::fprintf(stderr, "dlcost: %s\n", dlerror());
        return 1;
    }
    std::printf("libc.so.6 was loaded already; libnew.so was opened: new_function() = %d\n",
                answer());
    return 0;
}
