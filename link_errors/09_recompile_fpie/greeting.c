/* Returns a pointer to the string literal "hello", which lasts for the whole program. */
const char *greeting(void)
{
    return "hello";
}
