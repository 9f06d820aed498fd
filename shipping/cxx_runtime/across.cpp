// A C++ program that uses what only a newer libstdc++ defines: std::println (C++23), which
// GCC 14 has and GCC 12 does not. Built on Debian 13, it needs the versions of
// libstdc++.so.6 and libc.so.6 that Debian 13 defines (across-releases reads them with
// objdump -T).
#include <print>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::println("{} argument(s), first: {}", words.size(), words.empty() ? "-" : words[0]);
    return 0;
}
