// One line on standard output, written at once: the lines of the program and of its
// libraries come out in the order they ran, whatever buffering stdout has.
#ifndef ORDER_SAY_H
#define ORDER_SAY_H
#include <string.h>
#include <unistd.h>

static inline void say(const char *line) {
    if (write(STDOUT_FILENO, line, strlen(line)) < 0 || write(STDOUT_FILENO, "\n", 1) < 0)
        _exit(3);
}
#endif
