/* liba3.so: the end of the chain. */
int a3(void)
{
    return 1;
}
