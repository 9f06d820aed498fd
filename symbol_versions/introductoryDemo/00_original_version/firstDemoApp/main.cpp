// client_v1_0: linked against the first release of libsimple.so, whose only node is
// LIBSIMPLE_1.0. Both calls are recorded as needing LIBSIMPLE_1.0, and the loader binds them
// to that version in any later stage of the library as well.
#include <cstdio>

#include "simple.h"

int main(int /* argc */, char ** /* argv */)
{
    int nFirst = first_function(1);
    int nSecond = second_function(2);

    // The sum wraps modulo 2^32: added as unsigned, converted back.
    int nRetValue =
        static_cast<int>(static_cast<unsigned int>(nFirst) + static_cast<unsigned int>(nSecond));
    printf("first(1) + second(2) = %d\n", nRetValue);
    return nRetValue;
}
