/* libextra.a's only member: extra(), and an origin() of its own. */
const char *origin(void)
{
    return "extra.o";
}

int extra(void)
{
    return 7;
}
