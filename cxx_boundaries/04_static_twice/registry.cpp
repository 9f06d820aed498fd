// The global object: its constructor takes a buffer from the heap and counts itself, its
// destructor gives the buffer back.
#include "registry.h"

#include <cstdio>
#include <cstdlib>

int registry_constructions;
Registry registry;

Registry::Registry() : buffer(static_cast<char*>(std::malloc(64))) {
  ++registry_constructions;
  std::printf("registry constructed (%d so far)\n", registry_constructions);
}

Registry::~Registry() {
  std::printf("registry destroyed\n");
  std::fflush(stdout);
  std::free(buffer);
}
