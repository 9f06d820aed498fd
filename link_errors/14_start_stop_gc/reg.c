/* Registers a handler in the section "handlers". Nothing refers to the entry by name: the
   program finds it between __start_handlers and __stop_handlers, which the link editor
   defines for a section whose name is a C identifier. */
#ifndef KEEP
#define KEEP used
#endif

typedef void handler(void);

static void hello(void)
{
    __builtin_puts("hello: a registered handler");
}

__attribute__((section("handlers"), KEEP)) static handler *const entry = hello;
