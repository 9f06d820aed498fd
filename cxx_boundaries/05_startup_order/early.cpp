// libearly.so: its constructor reads libconfig.so's config.
#include <cstdio>

#include "config.h"

namespace {
struct Reader {
  Reader() { std::printf("libearly: constructor reads config.value = %d\n", config.value); }
} reader;
}  // namespace
