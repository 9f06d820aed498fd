// Opens the plugin named on the command line, uses it twice, closes it, says whether it is
// still mapped (from /proc/self/maps), then opens and uses it again: a plugin loaded afresh
// counts from 1 again, one that stayed goes on counting.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

// Whether the file at PATH is mapped into this process: 1 yes, 0 no, -1 cannot tell.
// Each mapping of /proc/self/maps names its file's device and inode; the plugin's file is
// known by those (stat), so a path through a symbolic link or another directory names the
// same file.
static int mapped(const char* path) {
  struct stat plugin;
  if (stat(path, &plugin) != 0) return -1;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return -1;
  char line[4096];
  int found = 0;
  while (!found && std::fgets(line, sizeof line, maps)) {
    unsigned major, minor;
    unsigned long long inode;
    // address perms offset dev inode [path]
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3)
      found = inode != 0 && inode == plugin.st_ino &&
              makedev(major, minor) == plugin.st_dev;
  }
  bool read = !std::ferror(maps);
  std::fclose(maps);
  return read ? found : -1;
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
    std::fprintf(stderr, "usage: reopen PLUGIN (a path: ./libplugin.so)\n");
    return 2;
  }
  const char* path = argv[1];
  struct stat file;
  if (stat(path, &file) == 0 && S_ISDIR(file.st_mode)) {
    std::fprintf(stderr, "reopen: %s is a directory: name the plugin's file "
                 "(./libplugin.so)\n", path);
    return 2;
  }
  void* handle;
  int (*plugin_use)() = open_plugin(path, &handle);
  if (!plugin_use) return 1;
  int first = plugin_use();
  std::printf("first open:  plugin_use() = %d, then %d\n", first, plugin_use());
  dlclose(handle);
  int still = mapped(path);
  if (still < 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "reopen: cannot tell: /proc/self/maps unreadable "
                 "(or %s gone)\n", path);
    return 1;
  }
  std::printf("dlclose:     %s\n", still ? "still mapped" : "unmapped");
  plugin_use = open_plugin(path, &handle);
  if (!plugin_use) return 1;
  std::printf("second open: plugin_use() = %d\n", plugin_use());
  dlclose(handle);
  return 0;
}
