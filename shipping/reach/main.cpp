// The program needs liba.so alone; libb.so comes in through liba.so.
#include <cstdio>

extern "C" int a_value();

int main() {
    std::printf("a_value() = %d\n", a_value());
    return 0;
}
