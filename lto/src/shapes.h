// The library's interface: the functions its users call. SHAPES_API marks them for
// export where the library is built with -fvisibility=hidden.
#define SHAPES_API __attribute__((visibility("default")))

extern "C" {
SHAPES_API int square_area(int side);
SHAPES_API int cube_volume(int side);
}
