// The application before it has any library of its own: it calls nothing and prints
// nothing, and its exit status is its argument count.

int main(int argc, char **argv)
{
    (void)argv;
    return argc;
}
