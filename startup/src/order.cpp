// What runs before main and after it. The program needs libfirst.so, which needs
// libsecond.so; it has constructors and destructors of three priorities, registers an
// atexit handler and loads and unloads libplugin.so while main runs. Each step prints one
// line when it runs.
#include <dlfcn.h>
#include <stdlib.h>

#include "order_say.h"

extern "C" int first_value();

// Priorities 0 to 100 are reserved for the implementation; a lower number runs earlier
// among constructors and later among destructors. No priority runs after every numbered
// constructor (and before every numbered destructor).
__attribute__((constructor(101))) static void init_101() { say("program: constructor 101"); }
__attribute__((constructor(200))) static void init_200() { say("program: constructor 200"); }
__attribute__((constructor)) static void init_plain() { say("program: constructor"); }
__attribute__((destructor(101))) static void fini_101() { say("program: destructor 101"); }
__attribute__((destructor(200))) static void fini_200() { say("program: destructor 200"); }
__attribute__((destructor)) static void fini_plain() { say("program: destructor"); }

static void at_exit() { say("atexit handler"); }

int main() {
    say("main: begins");
    if (first_value() != 3)
        return 1;
    say("main: dlopen libplugin.so");
    void *plugin = dlopen("libplugin.so", RTLD_NOW);
    if (!plugin) {
        say(dlerror());
        return 2;
    }
    say("main: dlclose libplugin.so");
    dlclose(plugin);
    atexit(at_exit);
    say("main: returns");
    return 0;
}
