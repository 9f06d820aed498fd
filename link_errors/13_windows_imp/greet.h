// How greet() reaches its callers: from greet.dll (the default), or linked into the
// program from the static library libgreet.a (GREET_STATIC). greet.cpp itself is
// compiled with GREET_BUILD for the DLL, which exports it.
#if defined(GREET_BUILD)
#define GREET_API __declspec(dllexport)
#elif defined(GREET_STATIC)
#define GREET_API
#else
// A caller does not call greet() directly: it reads greet's address from the import
// address table, the slot named __imp__Z5greetv, which the loader fills in with the
// address of greet in greet.dll.
#define GREET_API __declspec(dllimport)
#endif

GREET_API int greet();
