// libfirst.so: needed by the program, and itself needs libsecond.so.
#include "order_say.h"

extern "C" int second_value();

__attribute__((constructor)) static void first_init() { say("libfirst.so: constructor"); }
__attribute__((destructor)) static void first_fini() { say("libfirst.so: destructor"); }

extern "C" int first_value() { return 1 + second_value(); }
