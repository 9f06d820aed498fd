# Tour section: an atlas of link-time errors, each broken and fixed.
needs link_errors/01_undefined_order/app link_errors/02_dso_missing/app \
      link_errors/03_recompile_fpic/libgreeting32.so link_errors/05_hidden_symbol/app \
      link_errors/07_execstack/app link_errors/08_rwx_segment/app \
      link_errors/09_recompile_fpie/app link_errors/10_vtable_key_function/app \
      link_errors/11_relocation_truncated/app link_errors/12_skipping_incompatible/app \
      link_errors/13_windows_imp/app.exe link_errors/14_start_stop_gc/app || return 0

section "Link-time errors (link_errors/)" \
  "Each case: the broken command (make broken) and its message, then the fixed build that make made, with the listing that shows the fix. A failed link makes make end with status 2."

E=link_errors
evidence -s 2 $E/01_undefined_order 'make -s broken 2>&1 | fold -sw 76'
evidence $E/01_undefined_order 'make -n -B app' 'gcc -o'
say "lld and mold keep every archive in mind: the same order links."
show $E/01_undefined_order 'make -s broken WITH=lld && ./broken'

show -s 2 $E/02_dso_missing 'make -s broken'
evidence $E/02_dso_missing 'readelf -d app' 'NEEDED'

say "Not compiled with -fPIC: x86-64 refuses, i386 links with a text relocation."
evidence -s 2 $E/03_recompile_fpic 'make -s broken 2>&1 | fold -sw 76'
evidence $E/03_recompile_fpic 'make -s broken-i386 2>&1 | fold -sw 76'
evidence $E/03_recompile_fpic 'readelf -d broken32.so' 'TEXTREL'
absent $E/03_recompile_fpic 'readelf -d libgreeting32.so libgreeting64.so' 'TEXTREL'

evidence -s 2 $E/04_multiple_definition 'make -s broken 2>&1 | fold -sw 76'
show $E/04_multiple_definition './app'

show -s 2 $E/05_hidden_symbol 'make -s broken'
say "mold links it; the loader then finds no helper for libuse.so (exit status 127):"
evidence -s 127 $E/05_hidden_symbol "make -s broken WITH=mold && ./broken 2>&1 | grep -o 'undefined symbol: .*'"
evidence $E/05_hidden_symbol 'nm -D app' 'helper'

evidence -s 2 $E/06_cxx11_abi 'make -s broken 2>&1 | fold -sw 76'
evidence $E/06_cxx11_abi "nm -C count.o count-oldabi.o | grep -o 'count(std::[_a-z0-9]*'"

say "An object without .note.GNU-stack: binutils 2.40 warns and makes the stack executable (RWE); Debian 13's 2.44 makes it RW without a word."
show $E/07_execstack 'make -s broken 2>&1 | fold -sw 76'
evidence $E/07_execstack "readelf -lW broken app | grep -E '^File|GNU_STACK' | sed 's/0x[0-9a-f]* //g'"
show $E/08_rwx_segment 'make -s broken'
evidence $E/08_rwx_segment "readelf -lW broken | grep LOAD | sed 's/0x[0-9a-f]* //g'"
absent $E/08_rwx_segment 'readelf -lW app' 'LOAD.* RWE '

say "A PIE program from an object compiled with -fno-pic: its 32-bit absolute address cannot reach a program that the kernel starts above 4 GiB."
evidence -s 2 $E/09_recompile_fpie 'make -s broken-archive 2>&1 | fold -sw 76'
evidence $E/09_recompile_fpie 'objdump -r -j .text greeting-nopic.o greeting.o' 'format|rodata'
evidence -v 'the address' $E/09_recompile_fpie 'LD_SHOW_AUXV=1 ./app' 'AT_PHDR'

say "The vtable is written beside the key function (Shape::area(), in shape.cpp); linked without shape.o, nothing defines it."
evidence -s 2 $E/10_vtable_key_function 'make -s broken 2>&1 | fold -sw 76'
evidence $E/10_vtable_key_function 'nm -C shape.o main.o' 'for Shape'
say "Compiled with -fno-rtti, shape.o has the vtable and no typeinfo:"
evidence -s 2 $E/10_vtable_key_function 'make -s broken-typeinfo 2>&1 | fold -sw 76'
show $E/10_vtable_key_function './app'

say "3 GiB of .bss: count, beyond it, is out of reach of a 32-bit offset (the small code model)."
evidence -s 2 $E/11_relocation_truncated 'make -s broken 2>&1 | fold -sw 76'
say "-mcmodel=medium moves the table to .lbss, reached by 64-bit offsets:"
evidence $E/11_relocation_truncated "readelf -SW app | grep bss | sed 's/  */ /g'"
show $E/11_relocation_truncated './app'

say "An i386 link that finds only the x86-64 library:"
evidence -s 2 $E/12_skipping_incompatible 'make -s broken 2>&1 | fold -sw 76'
evidence $E/12_skipping_incompatible 'readelf -h lib32/libsquare.so lib64/libsquare.so' 'File:|Machine:'
show $E/12_skipping_incompatible './app'

say "Windows (i686 MinGW): a dllimport caller reads greet's address from __imp___Z5greetv, a slot that the DLL's import library defines and the static library lacks."
evidence -s 2 $E/13_windows_imp 'make -s broken 2>&1 | fold -sw 76'
evidence $E/13_windows_imp 'i686-w64-mingw32-nm main.o libgreet.dll.a libgreet.a' 'Z5greetv|:$'
evidence $E/13_windows_imp 'i686-w64-mingw32-objdump -p app.exe app-static.exe' 'format|DLL Name'
say "A section reached only through __start_handlers and __stop_handlers: under --gc-sections GNU ld, gold and mold keep it; lld drops it and stops. Marked retain (flag R), the section stays with all four."
evidence -s 2 $E/14_start_stop_gc 'make -s broken WITH=lld 2>&1 | grep error:'
evidence $E/14_start_stop_gc 'readelf -SW reg-retain.o | grep " handlers" | tr -s " "'
show $E/14_start_stop_gc './app'

say "The four linkers' messages for every case: the table in link_errors/README.md (link_errors/linkers)."
