// Built without the sanitizer; it needs libsan.so, which was built with it.
#include <cstdio>
#include <cstdlib>

extern "C" int fill(int n);

int main(int argc, char **argv)
{
    std::printf("fill returned %d\n", fill(argc > 1 ? std::atoi(argv[1]) : 4));
    return 0;
}
