int beta(void);

/* libalpha.a: needs beta, from libbeta.a. */
int alpha(void)
{
    return beta() * 2;
}
