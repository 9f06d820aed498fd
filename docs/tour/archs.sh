# Tour section: the same lessons on AArch64 and RISC-V (make ARCH=aarch64|riscv64).
needs .archs/aarch64/duplicate_symbols/clientApp/dupclient \
      .archs/riscv64/duplicate_symbols/clientApp/dupclient || return 0
section "The same lessons on AArch64 and RISC-V (.archs/)" \
  "The loader's rules do not depend on the processor: the same duplicate-symbol client, built by the AArch64 and RISC-V cross compilers, finds its libraries and binds its names as the i386 one does. What the files hold for one call or one variable does depend on it."

# The trees this section looks at are made by `make ARCH=aarch64` and `make ARCH=riscv64`
# (which install the cross tool chains and register the emulators, as root): the tour
# only reads them, and names those commands where a tree is missing.
say "An AArch64 program, started from a shell: binfmt_misc hands it to a statically linked qemu-aarch64, which runs the AArch64 loader named in the file."
show .archs/aarch64/duplicate_symbols/clientApp './dupclient'
evidence .archs/aarch64/duplicate_symbols/clientApp 'readelf -hl dupclient' 'Class|Machine|interpreter'
say "The RISC-V loader searches the same relative run path from the working directory."
evidence -v 'process IDs' .archs/riscv64/duplicate_symbols/clientApp 'LD_DEBUG=libs ./dupclient 2>&1' 'find library|file=../shlib'
say "A call through the PLT on four processors, read from probes each compiler builds (the whole table: docs/arch-table.md, made by make arch-table):"
show . 'tools/arch-table --lesson plt'
say "The probe built without -fPIC, in a library: GNU ld keeps the i386 one, with a text relocation; the other three processors' link editors refuse theirs."
show . 'tools/arch-table --lesson textrel'
say "Every check of the suite on every processor: make compare-archs (about three minutes)."
