/*
 * Returns the length of text in bytes as an int; "abc" gives 3.
 */
#include <string>

int count(const std::string &text)
{
    return static_cast<int>(text.size());
}
