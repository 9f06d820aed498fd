// deepbind [deep]: opens ./libplugin.so, which calls helper_name() of its dependency
// libhelper.so; this program defines helper_name() too. By default the program comes first
// in every lookup; RTLD_DEEPBIND puts the plug-in and its own dependencies first.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

extern "C" const char *helper_name(void)
{
    return "the program's";
}

int main(int argc, char **argv)
{
    bool deep = argc == 2 && strcmp(argv[1], "deep") == 0;
    if (argc > 2 || (argc == 2 && !deep)) {
        fprintf(stderr, "usage: deepbind [deep]\n");
        return 2;
    }
    void *plugin = dlopen("./libplugin.so", deep ? RTLD_NOW | RTLD_DEEPBIND : RTLD_NOW);
    if (plugin == nullptr) {
        fprintf(stderr, "dlopen: %s\n(start deepbind from its own directory)\n", dlerror());
        return 1;
    }
    auto asks = reinterpret_cast<const char *(*)(void)>(dlsym(plugin, "plugin_asks"));
    if (asks == nullptr) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 1;
    }
    printf("%s: the plug-in's call to helper_name() ran %s\n",
           deep ? "RTLD_DEEPBIND" : "default", asks());
    return 0;
}
