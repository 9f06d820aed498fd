// Catches what libshapes.so throws and casts what it makes: both look the types up by
// their typeinfo, the program's own against the one the library's object carries.
#include <cstdio>

#include "shapes.h"

int main() {
  try {
    shapes_throw();
  } catch (const ShapeError&) {
    std::puts("caught ShapeError");
  } catch (const std::exception&) {
    std::puts("caught only std::exception");
  }
  Shape* shape = shapes_make_square();
  std::puts(dynamic_cast<Square*>(shape) ? "dynamic_cast<Square*> ok"
                                         : "dynamic_cast<Square*> NULL");
  delete shape;
  return 0;
}
