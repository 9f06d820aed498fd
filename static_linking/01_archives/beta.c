int alpha_base(void);

/* libbeta.a: needs alpha_base, from libalpha.a, which came before it. */
int beta(void)
{
    return alpha_base() + 1;
}
