// The library's one function returns a std::string: which std::string depends on the
// _GLIBCXX_USE_CXX11_ABI the caller and the library were compiled with.
#ifndef GREET_H
#define GREET_H
#include <string>

std::string greet();
#endif
