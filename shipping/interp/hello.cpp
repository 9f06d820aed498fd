// A program that prints one line. Its interpreter (PT_INTERP) is what the Makefile names.
#include <cstdio>

int main() {
    std::puts("hello");
    return 0;
}
