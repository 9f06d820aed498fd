// The driver's main: nothing here names the library or a directory. Linked against
// libwestro.so.1, the program records the library's SONAME and the loader searches for it.
extern "C" int shlib_demo_function(int x);

int main(int argc, const char **)
{
    return shlib_demo_function(argc);
}
