// greet.dll's interface, as a library ships it. Code that includes it with GREET_IMPORT
// defined calls the functions through the import table's pointers (__imp__greet_hello on
// i386); without it, each call goes to a jump stub that the import library puts into the
// program.
#ifndef GREET_H
#define GREET_H

#ifdef GREET_IMPORT
#define GREET_API __declspec(dllimport)
#else
#define GREET_API
#endif

extern "C" {
GREET_API void greet_hello(void);     // exported by name
void greet_plain(void);               // exported by name, declared without dllimport
GREET_API int greet_secret(void);     // exported by ordinal 7 only
GREET_API void greet_wave(void);      // a forwarder to farewell.dll's farewell_wave
}

#endif
