// A library with state of its own: a count kept in a static variable.
static int count;

extern "C" int bump(void)
{
    return ++count;
}
