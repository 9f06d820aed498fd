// Uses liba.so and libb.so, and says whether they see one registry object or two.
#include <cstdio>

struct Registry;
Registry* liba_registry();
Registry* libb_registry();

int main() {
  std::printf("liba and libb see %s\n",
              liba_registry() == libb_registry() ? "one registry" : "two registries");
  return 0;
}
