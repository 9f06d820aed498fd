// The library's own access to its thread-local counter: how the code finds the calling
// thread's copy is what the access model (-ftls-model) decides.
#include "counter.h"

__thread int tls_counter;

int tls_bump(void)
{
    return ++tls_counter;
}
