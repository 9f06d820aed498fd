/* Holds counter, a zero-initialised int, and bump, which adds one to it on each call. */
int counter;

void bump(void)
{
    counter++;
}
