// libsecond.so: the end of the chain, needed by libfirst.so. Its constructor runs before
// any object that depends on it, its destructor after them.
#include "order_say.h"

__attribute__((constructor)) static void second_init() { say("libsecond.so: constructor"); }
__attribute__((destructor)) static void second_fini() { say("libsecond.so: destructor"); }

extern "C" int second_value() { return 2; }
