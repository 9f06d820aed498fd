// greeter: prints what libgreet.so's greet() returns.
#include <cstdio>

#include "greet.h"

int main() {
    std::puts(greet().c_str());
    return 0;
}
