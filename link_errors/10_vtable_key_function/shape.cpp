/*
 * Shape's own area always returns 0; Square in main.cpp overrides it with side times side.
 */
#include "shape.h"

int Shape::area() const
{
    return 0;
}
