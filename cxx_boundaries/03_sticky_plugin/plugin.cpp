// A plugin whose state lives in the static local variable of an inline function: an
// object of vague linkage, which g++ marks STB_GNU_UNIQUE (nm: u) unless told not to.
inline int& opened() {
  static int count;
  return count;
}

// Counts one more use and returns the count: 1 in a freshly loaded plugin.
extern "C" __attribute__((visibility("default"))) int plugin_use() { return ++opened(); }
