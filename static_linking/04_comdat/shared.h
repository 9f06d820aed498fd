// Defined in a header: every file that uses them compiles its own copy.
inline int twice(int value)
{
    return 2 * value;
}

template <typename T>
T square(T value)
{
    return value * value;
}

int from_a();
int from_b();
