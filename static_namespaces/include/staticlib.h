// The global functions of the static library (both versions) and of helper_extras.o.
// They keep their C++ (mangled) names: no extern "C" here.
#ifndef STATICLIB_H
#define STATICLIB_H

// In the staticlib object of both versions.
int staticlib_unexported_function(int x);
int staticlib_first_function(int x);
int staticlib_second_function(int x);

// In helper_extras.o only (original version's directory).
int staticlib_third_function(int x);
int staticlib_fourth_function(int x);

#endif
