// Needs libgreet.so, found only through LD_LIBRARY_PATH (no RUNPATH).
extern "C" void greet();

int main()
{
    greet();
    return 0;
}
