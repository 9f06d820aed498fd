// libplugin.so: loaded by dlopen while main runs, and unloaded by dlclose before main
// returns. Its constructor runs inside dlopen, its destructor inside dlclose.
#include "order_say.h"

__attribute__((constructor)) static void plugin_init() { say("libplugin.so: constructor"); }
__attribute__((destructor)) static void plugin_fini() { say("libplugin.so: destructor"); }

extern "C" int plugin_value() { return 3; }
