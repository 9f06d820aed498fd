/* Called by main. */
int used(int value)
{
    return value * 10;
}

/* Called by nobody. */
int unused(int value)
{
    return value - 10;
}

/* Two functions with the same machine code. */
int add_one(int value)
{
    return value + 1;
}

int increment(int value)
{
    return value + 1;
}
