/* libthree.a's first member: nothing in the chain needs it. */
int three_helper(void)
{
    return 0;
}
