// libsan.so, built with the sanitizer: fill() writes n bytes into a block of 4.
#include <cstdlib>
#include <cstring>

extern "C" int fill(int n)
{
    char *block = static_cast<char *>(std::malloc(4));
    std::memset(block, 'a', n);
    int first = block[0];
    std::free(block);
    return first;
}
