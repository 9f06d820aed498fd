// tlsopen LIBRARY: opens LIBRARY with dlopen after start-up, as a plug-in is opened, and
// reports what it holds, or the loader's reason for refusing it.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tlsopen LIBRARY (a path, such as ./libtlsgd.so)\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (lib == nullptr) {
        const char *why = dlerror();
        fprintf(stderr, "dlopen: %s\n", why);
        if (strstr(why, "static TLS block") != nullptr)
            fprintf(stderr, "tlsopen: build the library in the default TLS model, or "
                            "reserve more with\n  GLIBC_TUNABLES="
                            "glibc.rtld.optional_static_tls=BYTES\n");
        return 1;
    }
    int (*size)(void) = reinterpret_cast<int (*)(void)>(dlsym(lib, "tls_big_size"));
    if (size == nullptr) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 1;
    }
    printf("%s: loaded, %d bytes of thread-local storage per thread\n", argv[1], size());
    return 0;
}
