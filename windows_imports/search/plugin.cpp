// plugin.dll: loaded by name at run time by plant.exe; copies of it lie in onpath\ and
// dlldir\, none beside the program.
extern "C" int plugin_id(void)
{
    return 1;
}
