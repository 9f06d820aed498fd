// A plug-in that calls a function of its dependency, libhelper.so.
extern "C" const char *helper_name(void);

extern "C" const char *plugin_asks(void)
{
    return helper_name();
}
