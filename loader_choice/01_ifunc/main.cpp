// Calls checksum, an IFUNC symbol of libpick.so, once, and says when its resolver ran.
#include <cstdio>

#include "pick.h"

int main()
{
    std::printf("libpick's constructor: the resolver had run %d time(s)\n",
                pick_resolver_calls_at_constructor());
    std::printf("main, before the first call: the resolver has run %d time(s)\n",
                pick_resolver_calls());
    const unsigned char bytes[] = {1, 2, 3, 4};
    unsigned sum = checksum(bytes, sizeof bytes);
    std::printf("checksum = %u, by the %s body\n", sum, pick_chosen());
    std::printf("after the call: the resolver has run %d time(s)\n", pick_resolver_calls());
    return 0;
}
