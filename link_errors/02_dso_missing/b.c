/* Defines b, which always returns 1; a adds one to this value. */
int b(void)
{
    return 1;
}
