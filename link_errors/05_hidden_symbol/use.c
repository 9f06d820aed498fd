void helper(void);

/* The library calls back into the program that loads it. */
void use(void)
{
    helper();
}
