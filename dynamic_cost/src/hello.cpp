// A C++ program that writes nothing with iostream: enough to need libstdc++, whose
// symbols the loader must then look up and bind.
#include <iostream>

int main() {
    std::cout.flush();
    return 0;
}
