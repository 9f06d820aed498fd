// libpick.so: checksum() has two bodies, and a resolver that picks one for this processor.
#ifndef PICK_H
#define PICK_H

#include <cstddef>

extern "C" {
// The sum of the bytes: an IFUNC symbol, bound to the body the resolver returned.
unsigned checksum(const unsigned char *data, std::size_t size);
// How many times the resolver has run so far.
int pick_resolver_calls();
// How many times it had run when libpick's constructor ran.
int pick_resolver_calls_at_constructor();
// Which body the resolver picked ("avx2" or "plain"; "none" before it ran).
const char *pick_chosen();
}

#endif
