/* liba1.so: needs liba2.so; its RPATH names d3, where liba3.so lives. */
int a2(void);

int a1(void)
{
    return a2() + 1;
}
