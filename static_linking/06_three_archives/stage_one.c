int two(void);

/* libone.a: needs two, from libtwo.a. */
int one(void)
{
    return two() + 1;
}
