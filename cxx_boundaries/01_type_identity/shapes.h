// The types libshapes.so hands to its users: an exception it throws and a polymorphic
// object it makes. The program catches the one and casts the other, so both sides need
// to agree that a type is the same type: the C++ run time compares their typeinfo.
#ifndef SHAPES_H
#define SHAPES_H

#include <exception>

// With SHAPES_EXPORT_TYPES the types are marked visibility("default"): a library compiled
// with -fvisibility=hidden exports their typeinfo and vtables all the same.
#ifdef SHAPES_EXPORT_TYPES
#define SHAPES_TYPE __attribute__((visibility("default")))
#else
#define SHAPES_TYPE
#endif
// The library's two functions are exported in every build.
#define SHAPES_API __attribute__((visibility("default")))

// Without SHAPES_KEYED every virtual function is inline: each module that uses a type
// emits its own copy of the typeinfo and vtable (vague linkage). With it, each type has a
// key function (its first virtual function that is not inline), defined in shapes.cpp:
// only the library emits them, and every other module refers to the library's.
#ifdef SHAPES_KEYED
#define KEY(declaration, body) declaration;
#else
#define KEY(declaration, body) declaration body
#endif

struct SHAPES_TYPE ShapeError : std::exception {
  KEY(const char* what() const noexcept override, { return "ShapeError"; })
};

struct SHAPES_TYPE Shape {
  KEY(virtual ~Shape(), {})
  virtual int sides() const { return 0; }
};

struct SHAPES_TYPE Square : Shape {
  KEY(int sides() const override, { return 4; })
};

SHAPES_API void shapes_throw();
SHAPES_API Shape* shapes_make_square();

#endif
