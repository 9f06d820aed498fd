#include <cstdio>
#include "shape.h"

// All of Square's functions are inline: it has no key function, and every file that
// uses it gets a copy of its vtable and typeinfo. Its typeinfo names its base's.
struct Square : Shape {
    int area() const override { return side * side; }
    int side = 3;
};

int main()
{
    Square square;
    const Shape &shape = square;
    std::printf("area() returns %d\n", shape.area());
    return 0;
}
