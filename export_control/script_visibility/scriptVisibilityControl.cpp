// libvisctl.so: three ordinary global functions of default visibility. Nothing in this
// source limits what the library exports; the version script visctl.map given to the link
// lets first_function alone into the dynamic symbol table and makes the rest local.

extern "C"
{

    int first_function(void)
    {
        return 0;
    }

    int second_function(void)
    {
        return 0;
    }

    int third_function(void)
    {
        return 0;
    }

} // extern "C"
