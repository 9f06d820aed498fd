// target_clones: the compiler writes one body per target, and a resolver that picks one;
// scale becomes an IFUNC symbol of this program.
#include <cstdio>

extern "C" __attribute__((target_clones("avx2", "default"))) int scale(int x)
{
    return 3 * x;
}

int main()
{
    std::printf("scale(14) = %d\n", scale(14));
    return 0;
}
