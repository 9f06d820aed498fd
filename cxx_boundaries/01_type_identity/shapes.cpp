// libshapes.so: throws a ShapeError, makes a Square.
#include "shapes.h"

#ifdef SHAPES_KEYED
// The key functions: the typeinfo and vtables of the three types are emitted here only.
const char* ShapeError::what() const noexcept { return "ShapeError"; }
Shape::~Shape() {}
int Square::sides() const { return 4; }
#endif

// The library's own business: how many shapes it made. Not for its users (with
// -fvisibility=hidden it is not exported).
namespace shapes_detail {
int made;
}

void shapes_throw() { throw ShapeError(); }

Shape* shapes_make_square() {
  ++shapes_detail::made;
  return new Square;
}
