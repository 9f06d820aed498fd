// Needs no library of its own: its puts comes from libc.so.6, unless a preload has one.
#include <cstdio>

int main()
{
    std::puts("hello: from the program");
    return 0;
}
