/* libalpha.a: what libbeta.a needs back from it. */
int alpha_base(void)
{
    return 20;
}
