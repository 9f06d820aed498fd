// A library that calls its own exported function and reads its own exported variable.
#ifndef CALLS_H
#define CALLS_H

extern "C" {
const char *who(void);
extern const char *shared_value;
void report(void);
}

#endif
