// libloud.so defines puts. Preloaded, it comes before libc.so.6 in the lookup order, so
// every module's call to puts binds here. It writes with write(2) and never calls the C
// library's stdio, which it would otherwise reach again through its own puts.
#include <cstring>
#include <unistd.h>

extern "C" int puts(const char *text)
{
    static const char tag[] = "[libloud.so] ";
    if (write(1, tag, sizeof tag - 1) < 0 || write(1, text, std::strlen(text)) < 0 ||
        write(1, "\n", 1) < 0)
        return -1;
    return 1;
}
