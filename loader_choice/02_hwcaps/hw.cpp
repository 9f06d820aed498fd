// One source, built once per x86-64 level: LEVEL names the build (the Makefile sets it).
extern "C" const char *hw_level()
{
    return LEVEL;
}
