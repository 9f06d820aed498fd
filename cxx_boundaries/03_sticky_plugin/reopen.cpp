// Opens the plugin named on the command line, uses it twice, closes it, says whether it is
// still mapped (from /proc/self/maps), then opens and uses it again: a plugin loaded afresh
// counts from 1 again, one that stayed goes on counting.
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

// dlopen, then dlsym: the plugin's plugin_use, or null where the plugin cannot be used.
static int (*open_plugin(const char* path, void** handle))() {
  *handle = dlopen(path, RTLD_NOW);
  if (!*handle) {
    std::fprintf(stderr, "reopen: %s\n", dlerror());
    return nullptr;
  }
  auto plugin_use = reinterpret_cast<int (*)()>(dlsym(*handle, "plugin_use"));
  if (!plugin_use) std::fprintf(stderr, "reopen: %s\n", dlerror());
  return plugin_use;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reopen PLUGIN (a path: ./libsticky.so)\n");
    return 2;
  }
  const char* path = argv[1];
  const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  void* handle;
  int (*plugin_use)() = open_plugin(path, &handle);
  if (!plugin_use) return 1;
  int first = plugin_use();
  std::printf("first open:  plugin_use() = %d, then %d\n", first, plugin_use());
  dlclose(handle);
  std::printf("dlclose:     %s\n", mapped(name) ? "still mapped" : "unmapped");
  plugin_use = open_plugin(path, &handle);
  if (!plugin_use) return 1;
  std::printf("second open: plugin_use() = %d\n", plugin_use());
  dlclose(handle);
  return 0;
}
