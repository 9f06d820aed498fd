// A small library that the dlopen program opens while it runs: one function to look up.
extern "C" int new_function() { return 42; }
