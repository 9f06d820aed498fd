// Makes three widgets through the library's one entry point and calls them through their
// vtables: the program needs one name of the library, make_widget.
#include "widgets.h"

int main() {
    std::vector<int> sizes{1, 2, 3};
    int sum = 0;
    for (unsigned n = 0; n < 3; ++n) {
        demo::widgets::Widget *w = demo::widgets::make_widget(n);
        sum += w->draw("label") + w->resize(sizes, 2);
        delete w;
    }
    return sum == 3 * (5 + 6) + (0 + 1 + 2) ? 0 : 1;
}
