// Says which build of libhw.so the loader chose for this processor.
#include <cstdio>

extern "C" const char *hw_level();

int main()
{
    std::printf("libhw.so built for %s\n", hw_level());
    return 0;
}
