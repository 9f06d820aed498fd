# Tour section: what dynamic linking costs, counted: instructions, lookups, relocations.
needs -t valgrind dynamic_cost/ladder/c_static dynamic_cost/ladder/c_pie \
      dynamic_cost/ladder/cxx_dynamic dynamic_cost/hash/gnu/lookups \
      dynamic_cost/hash/sysv/lookups dynamic_cost/binding/calls_lazy \
      dynamic_cost/binding/calls_now dynamic_cost/visibility/runchain \
      dynamic_cost/relr/pointers_rela dynamic_cost/relr/pointers_relr \
      dynamic_cost/dlopen/dlcost dynamic_cost/cxxnames/widgets \
      dynamic_cost/cache/puts200 dynamic_cost/unique/counters || return 0

section "What dynamic linking costs (dynamic_cost/)" \
  "The loader's work before main, counted rather than timed: the instructions a program executes until it exits (valgrind's callgrind), where they go, and the symbol lookups the loader counts (LD_DEBUG=statistics); then one flag at a time against the cost it lowers."

say "The same empty program, static and dynamic, C and C++: the share in the loader (ld.so), relocating, looking names up, hashing them. LD_BIND_NOW=1 binds libstdc++'s PLT entries too."
show -v "counts, by a few per cent" dynamic_cost \
  './measure --short c_static c_pie cxx_dynamic cxx_dynamic_now'

say "GNU against SysV hash: 10,000 names looked up past the program and four libraries of 10,000 other names. Same objects, one table or the other."
evidence dynamic_cost/hash 'readelf -d gnu/libtarget.so sysv/libtarget.so' 'File|HASH'
show -v "counts, by a few per cent" dynamic_cost './measure --short hash'

say "Lazy binding against -z now, for a program with 2,000 PLT entries that calls three: the loader's count of symbol lookups."
evidence -o dynamic_cost/binding 'LD_DEBUG=statistics ./calls_lazy 2>&1' \
  'final number of relocations: [0-9]+'
evidence -o dynamic_cost/binding 'LD_DEBUG=statistics ./calls_now 2>&1' \
  'final number of relocations: [0-9]+'
show -v "counts, by a few per cent" dynamic_cost './measure --short binding'

say "A library of 1,000 exported functions that call each other: by default each call goes through the PLT; hidden names and -Bsymbolic-functions bind them in the link."
evidence dynamic_cost/visibility 'readelf -rW default/libchain.so | grep -c JUMP_SLOT'
evidence -s 1 dynamic_cost/visibility 'readelf -rW hidden/libchain.so | grep -c JUMP_SLOT'
evidence -s 1 dynamic_cost/visibility 'readelf -rW symbolic/libchain.so | grep -c JUMP_SLOT'
show -v "counts, by a few per cent" dynamic_cost './measure --short visibility'

say "50,000 relative relocations: 24 bytes each in .rela.dyn, or a bitmap in .relr.dyn (-z pack-relative-relocs), which makes the program need GLIBC_ABI_DT_RELR."
evidence dynamic_cost/relr 'size -A pointers_rela pointers_relr' '^pointers|^\.rel'
evidence dynamic_cost/relr 'readelf -V pointers_relr' 'GLIBC_ABI_DT_RELR'
absent dynamic_cost/relr 'readelf -V pointers_rela' 'GLIBC_ABI_DT_RELR'
show -v "counts, by a few per cent" dynamic_cost './measure --short relr'

say "dlopen of a library the process has, and of a new one; dlsym in each."
show dynamic_cost/dlopen './dlcost'
show -v "counts, by a few per cent" dynamic_cost './measure --short dlopen'

say "500 C++ classes exported, or hidden behind a version script that exports their factory: the vtables' entries become relative relocations, without lookups."
evidence dynamic_cost/cxxnames 'nm -D --defined-only exported/libwidgets.so | wc -l'
evidence dynamic_cost/cxxnames 'nm -D --defined-only scripted/libwidgets.so'
show -v "counts, by a few per cent" dynamic_cost './measure --short cxxnames'

say "What LD_DEBUG=statistics counts: puts200 is c_pie with 201 relocations against puts (200 pointers and main's GOT slot). The loader looks puts up once and answers the other 200 from its one-entry cache, counted apart."
evidence dynamic_cost/cache 'readelf -rW puts200 | grep -c puts@'
evidence -v "the process id" dynamic_cost/ladder \
  'LD_DEBUG=statistics ./c_pie 2>&1' 'number of relocations'
evidence -v "the process id" dynamic_cost/cache \
  'LD_DEBUG=statistics ./puts200 2>&1' 'number of relocations'

say "An inline function's static local and a template's static member are STB_GNU_UNIQUE: the process has one of each. Under a version script that keeps them local, libcounta.so has its own copies, and nothing warns."
show dynamic_cost/unique './counters'
show dynamic_cost/unique 'LD_LIBRARY_PATH=scripted ./counters'
evidence dynamic_cost/unique 'readelf -W --dyn-syms shared/libcounta.so' UNIQUE
absent dynamic_cost/unique 'readelf -W --dyn-syms scripted/libcounta.so' UNIQUE
say "The whole measurement, with the loader's start-up times as ratios: make -C dynamic_cost measure (dynamic_cost/measured.md)."
