// Two objects of vague linkage: every module that uses them emits its own copy, and the
// copies are to be one object in the whole program.
#ifndef TALLY_H
#define TALLY_H

// The static local variable of an inline function.
inline int& calls() {
  static int count;
  return count;
}

// The static data member of a class template.
template <typename T>
struct Tally {
  static int total;
};
template <typename T>
int Tally<T>::total;

// In libtally.so: counts one more of each, and says where its copies are.
__attribute__((visibility("default"))) void library_count();
__attribute__((visibility("default"))) int* library_calls();
__attribute__((visibility("default"))) int* library_total();

#endif
