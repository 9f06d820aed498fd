// Opens the plugin named on the command line, uses it, closes it, says whether it is still
// mapped (from /proc/self/maps), then opens and uses it again.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

// Whether a file whose path ends in /NAME is mapped into this process.
static bool mapped(const char* name) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return false;
  char line[4096];
  bool found = false;
  std::size_t n = std::strlen(name);
  while (!found && std::fgets(line, sizeof line, maps)) {
    std::size_t len = std::strcspn(line, "\n");
    found = len > n && line[len - n - 1] == '/' && std::strncmp(line + len - n, name, n) == 0;
  }
  std::fclose(maps);
  return found;
}

// One dlopen, one call: the count the plugin returns, or -1 when it cannot be used.
static int use(const char* path, void** handle) {
  *handle = dlopen(path, RTLD_NOW);
  if (!*handle) {
    std::fprintf(stderr, "reopen: %s\n", dlerror());
    return -1;
  }
  auto plugin_use = reinterpret_cast<int (*)()>(dlsym(*handle, "plugin_use"));
  if (!plugin_use) {
    std::fprintf(stderr, "reopen: %s\n", dlerror());
    return -1;
  }
  return plugin_use();
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reopen PLUGIN (a path: ./libsticky.so)\n");
    return 2;
  }
  const char* path = argv[1];
  const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  void* handle;
  int first = use(path, &handle);
  if (first < 0) return 1;
  std::printf("first open:  plugin_use() = %d\n", first);
  dlclose(handle);
  std::printf("dlclose:     %s\n", mapped(name) ? "still mapped" : "unmapped");
  int second = use(path, &handle);
  if (second < 0) return 1;
  std::printf("second open: plugin_use() = %d\n", second);
  dlclose(handle);
  return 0;
}
