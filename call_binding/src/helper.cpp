// The plug-in's own dependency.
extern "C" const char *helper_name(void)
{
    return "libhelper.so's";
}
