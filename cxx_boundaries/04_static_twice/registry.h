// The static library libregistry.a: one global object that owns a buffer from the heap.
#ifndef REGISTRY_H
#define REGISTRY_H

struct Registry {
  Registry();
  ~Registry();
  char* buffer;
};

extern Registry registry;
extern int registry_constructions;

#endif
