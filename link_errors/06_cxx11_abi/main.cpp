/*
 * Prints count("abc"): the literal becomes a temporary std::string, whose size is 3.
 */
#include <cstdio>
#include <string>

int count(const std::string &text);

int main()
{
    std::printf("count(\"abc\") returns %d\n", count("abc"));
    return 0;
}
