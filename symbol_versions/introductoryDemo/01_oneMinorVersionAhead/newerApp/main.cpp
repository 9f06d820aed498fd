// client_v1_1: linked against the minor release of libsimple.so, which added LIBSIMPLE_1.1
// with fourth_function. There first_function and second_function are still at LIBSIMPLE_1.0,
// so this program needs both nodes, and a first-release library, without LIBSIMPLE_1.1, stops
// it at load.
#include <cstdio>

#include "simple.h"

int main(int /* argc */, char ** /* argv */)
{
    int nFirst = first_function(1);
    int nSecond = second_function(2);
    int nFourth = fourth_function(4);

    // The sum wraps modulo 2^32: added as unsigned, converted back.
    int nRetValue =
        static_cast<int>(static_cast<unsigned int>(nFirst) + static_cast<unsigned int>(nSecond) +
                         static_cast<unsigned int>(nFourth));
    printf("first(1) + second(2) + fourth(4) = %d\n", nRetValue);
    return nRetValue;
}
