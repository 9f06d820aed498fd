/* A strong definition of the same name. */
const char *greeting(void)
{
    return "strong override";
}
