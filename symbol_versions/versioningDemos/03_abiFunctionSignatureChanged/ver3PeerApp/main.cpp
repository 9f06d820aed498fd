// client_v3: linked against the stage of libsimple.so that added LIBSIMPLE_3.0, whose
// first_function takes a second parameter and returns a result 1000 times larger. That version
// is the default there, so this program needs first_function at LIBSIMPLE_3.0 (and not
// LIBSIMPLE_2.0); second_function stays at LIBSIMPLE_1.0 and fourth_function at LIBSIMPLE_1.1.
#include <cstdio>

#include "simple.h"

int main(int /* argc */, char ** /* argv */)
{
    int nFirst = first_function(1, 1000);
    // Integer division truncates toward zero: 1999 gives 1, -1999 gives -1.
    nFirst = nFirst / 1000;
    int nSecond = second_function(2);
    int nFourth = fourth_function(4);

    // The sum wraps modulo 2^32: added as unsigned, converted back.
    int nRetValue =
        static_cast<int>(static_cast<unsigned int>(nFirst) + static_cast<unsigned int>(nSecond) +
                         static_cast<unsigned int>(nFourth));
    printf("first(1) + second(2) + fourth(4) = %d\n", nRetValue);
    return nRetValue;
}
