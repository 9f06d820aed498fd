// Writes one byte past a heap block when started with the argument "overflow".
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    char *block = static_cast<char *>(std::malloc(8));
    std::strcpy(block, "1234567");
    if (argc > 1 && std::strcmp(argv[1], "overflow") == 0)
        block[8] = 'x';
    std::printf("ran to the end: %s\n", block);
    std::free(block);
    return 0;
}
