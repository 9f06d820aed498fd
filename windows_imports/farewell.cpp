// farewell.dll: where greet.dll forwards greet_wave. importer.exe names greet.dll only;
// the loader loads farewell.dll to resolve the forwarder.
#include <stdio.h>

extern "C" void farewell_wave(void)
{
    printf("farewell.dll: farewell_wave\n");
}
