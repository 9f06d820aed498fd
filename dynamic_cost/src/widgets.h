// The API of the widget library: one factory, and the interface its classes implement.
#ifndef WIDGETS_H
#define WIDGETS_H
#include <string>
#include <vector>

namespace demo { namespace widgets {
struct Widget {
    virtual ~Widget() = default;
    virtual int draw(const std::string &label) const = 0;
    virtual int resize(std::vector<int> &sizes, unsigned factor) = 0;
};
Widget *make_widget(unsigned n);
} }
#endif
