// libconfig.so's global object, which its constructor fills in.
#ifndef CONFIG_H
#define CONFIG_H

struct Config {
  Config();
  int value;
};

__attribute__((visibility("default"))) extern Config config;

#endif
