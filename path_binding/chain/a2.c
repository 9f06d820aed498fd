/* liba2.so: needs liba3.so, and has no run path of its own. */
int a3(void);

int a2(void)
{
    return a3() + 1;
}
