/* libthree.a's second member: the end of the chain. */
int three(void)
{
    return 1;
}
