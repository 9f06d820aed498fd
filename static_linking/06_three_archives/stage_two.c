int three(void);

/* libtwo.a: needs three, from libthree.a. */
int two(void)
{
    return three() + 1;
}
