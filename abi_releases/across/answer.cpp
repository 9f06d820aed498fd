// Reads a number from its first argument and prints it. Nothing here is new, yet the file
// a compiler makes of it asks for the newest versions that its C and C++ libraries define
// for the functions it calls: built against glibc 2.38 or later, strtol is
// __isoc23_strtol@GLIBC_2.38, and GCC 13 or later's <iostream> needs
// std::ios_base_library_init@GLIBCXX_3.4.32.
#include <cstdlib>
#include <iostream>

int main(int argc, char **argv) {
    long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 42;
    std::cout << "the answer is " << n << std::endl;
    return 0;
}
