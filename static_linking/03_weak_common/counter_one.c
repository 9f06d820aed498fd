/* Without a value, and compiled with -fcommon: a common symbol, not a definition in .bss. */
int counter;

void bump(void)
{
    counter++;
}
