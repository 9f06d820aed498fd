// Companion program: links libselfexec.so as an ordinary shared library and calls the
// function it exports. The library's own main does not run here.
#include "executableSharedLib.h"

int main()
{
    printMessage();
    return 0;
}
