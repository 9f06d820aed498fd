// liba.so and libb.so: each uses the registry; USER names the function (liba_registry,
// libb_registry) that says which registry object it sees.
#include "registry.h"

__attribute__((visibility("default"))) Registry* USER() { return &registry; }
