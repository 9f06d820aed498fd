#include "shapes.h"

extern "C" {

// A helper of the library's own: called by cube_volume only.
int shapes_times(int a, int b) { return a * b; }

// Called by nothing, in the library or elsewhere: a leftover that would be exported.
int shapes_debug_dump(int side) { return side * 1000 + 7; }

SHAPES_API int square_area(int side) { return shapes_times(side, side); }
SHAPES_API int cube_volume(int side) { return shapes_times(square_area(side), side); }
}
