// checksum() is an IFUNC symbol: its value is not an address but a resolver, a function
// that the loader calls when it binds a reference to checksum, and whose result becomes the
// address. The resolver runs in the middle of relocation, before any constructor of this
// library: it reads only what needs no relocation and no initialisation (the processor's
// features, through libgcc's __builtin_cpu_supports, and this file's own static data).
#include "pick.h"

namespace {
int resolver_calls = 0;
int calls_at_constructor = -1;
const char *chosen = "none";

unsigned sum_plain(const unsigned char *data, std::size_t size)
{
    unsigned sum = 0;
    while (size--)
        sum += *data++;
    return sum;
}

// The same loop, which the compiler may vectorise with AVX2 instructions.
__attribute__((target("avx2"))) unsigned sum_avx2(const unsigned char *data,
                                                  std::size_t size)
{
    unsigned sum = 0;
    while (size--)
        sum += *data++;
    return sum;
}

__attribute__((constructor)) void note_resolver_calls()
{
    calls_at_constructor = resolver_calls;
}
}

extern "C" {
typedef unsigned checksum_body(const unsigned char *, std::size_t);

static checksum_body *resolve_checksum()
{
    __builtin_cpu_init();   // libgcc fills in the processor's features
    ++resolver_calls;
    if (__builtin_cpu_supports("avx2")) {
        chosen = "avx2";
        return sum_avx2;
    }
    chosen = "plain";
    return sum_plain;
}

unsigned checksum(const unsigned char *, std::size_t) __attribute__((ifunc("resolve_checksum")));

int pick_resolver_calls() { return resolver_calls; }
int pick_resolver_calls_at_constructor() { return calls_at_constructor; }
const char *pick_chosen() { return chosen; }
}
