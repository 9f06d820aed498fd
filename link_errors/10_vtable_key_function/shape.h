// Shape's first virtual function that is neither inline nor pure, area(), is its key
// function: the compiler writes Shape's vtable (and its typeinfo) only in the file that
// defines area(), shape.cpp. Every other file that needs them refers to them.
struct Shape {
    virtual ~Shape() {}
    virtual int area() const;
};
