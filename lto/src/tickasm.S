/* tick, the trampoline of ticker.cpp, in an assembly file of its own: assembled into an
   ordinary object, without LTO. The linker reads its undefined reference to on_tick and
   tells the LTO plugin that on_tick is needed, so LTO keeps it. */
        .text
        .globl  tick
        .type   tick, @function
tick:
        jmp     on_tick
        .size   tick, .-tick
        .section .note.GNU-stack,"",@progbits
