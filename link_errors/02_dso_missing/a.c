/* Defines a, which returns one more than b; with b returning 1, a gives 2. */
int b(void);

int a(void)
{
    return b() + 1;
}
