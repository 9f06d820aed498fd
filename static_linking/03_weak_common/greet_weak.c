/* A weak definition: the default, which any strong definition replaces. */
__attribute__((weak)) const char *greeting(void)
{
    return "weak default";
}
