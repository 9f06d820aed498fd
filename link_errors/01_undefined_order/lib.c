/* Defines lib, which always returns the constant 42 to its callers. */
int lib(void)
{
    return 42;
}
