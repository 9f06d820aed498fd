# Tour section: C++ across shared objects: type identity, vague linkage, unique symbols, one static library twice, start-up order.
needs cxx_boundaries/01_type_identity/gnu64/hidden/catcher \
      cxx_boundaries/01_type_identity/llvm64/hidden/catcher \
      cxx_boundaries/01_type_identity/llvm64/exported/catcher \
      cxx_boundaries/02_vague_linkage/gnu64/script/counter \
      cxx_boundaries/03_sticky_plugin/gnu64/reopen \
      cxx_boundaries/03_sticky_plugin/gnu64/libnounique.so \
      cxx_boundaries/04_static_twice/gnu64/owner/both \
      cxx_boundaries/05_startup_order/gnu64/listed/starter || return 0

section "C++ across shared objects (cxx_boundaries/)" \
  "What visibility, version scripts and static libraries do to C++'s own machinery: exceptions and dynamic_cast, inline and template statics, unique symbols, global constructors and destructors. Built with g++ and libstdc++ (gnu64, gnu32) and with clang++ and libc++ (llvm64)."

say "A library built with -fvisibility=hidden throws a ShapeError and hands out a Square. libstdc++ compares typeinfo by name: caught, cast."
show cxx_boundaries/01_type_identity/gnu64/hidden './catcher'
say "libc++ compares typeinfo by address, and the library's copy is not the program's:"
show cxx_boundaries/01_type_identity/llvm64/hidden './catcher'
say "The hidden library exports no typeinfo of its own (_ZTI: typeinfo for)."
absent cxx_boundaries/01_type_identity/llvm64/hidden 'nm -D --defined-only libshapes.so' '_ZTI'
say "With the types marked visibility(\"default\"), it does, and the two copies are bound to one:"
evidence cxx_boundaries/01_type_identity/llvm64/exported 'nm -D --defined-only libshapes.so' '_ZTI'
show cxx_boundaries/01_type_identity/llvm64/exported './catcher'
say "With a key function only the library writes the typeinfo; the program refers to it (U)."
evidence cxx_boundaries/01_type_identity/llvm64/keyed 'nm -D catcher' '_ZTI[0-9]'

say "An inline function's static local and a template's static member: g++ marks them unique (u), one object in the process while the library exports it."
evidence cxx_boundaries/02_vague_linkage/gnu64/default 'nm -DC libtally.so' '::'
show cxx_boundaries/02_vague_linkage/gnu64/default './counter'
say "A version script keeps the library's copies local: two objects, silently."
show cxx_boundaries/02_vague_linkage/gnu64/script './counter'
say "clang++ marks them weak (V) instead:"
evidence cxx_boundaries/02_vague_linkage/llvm64/default 'nm -DC libtally.so' '::'

say "A plugin whose unique object is the first definition of its name stays mapped after dlclose, and keeps its state; -fno-gnu-unique unloads it."
show cxx_boundaries/03_sticky_plugin/gnu64 './reopen ./libplugin.so'
show cxx_boundaries/03_sticky_plugin/gnu64 './reopen ./libnounique.so'
evidence cxx_boundaries/03_sticky_plugin/gnu64 'readelf -h libplugin.so' 'OS/ABI'

say "One static library linked into two shared libraries: its global is constructed and destroyed twice on one address, and glibc stops the double free at exit (expected to fail; core files off, so none is left)."
show -s 134 cxx_boundaries/04_static_twice/gnu64/twice "sh -c 'ulimit -c 0; ./both; exit \$?'"
say "Both libraries define and export registry; the loader binds both to liba.so's, which comes first."
evidence cxx_boundaries/04_static_twice/gnu64/twice 'nm -D liba.so libb.so' 'registry$|:'
say "The sound layouts: the static library in one shared library only, or its names kept local in each."
show cxx_boundaries/04_static_twice/gnu64/owner './both'
show cxx_boundaries/04_static_twice/gnu64/hidden './both'

say "Start-up: libearly.so reads libconfig.so's object in its constructor. Without a NEEDED entry for libconfig.so nothing orders them, and init_priority(101) on the object does not reach across modules:"
show cxx_boundaries/05_startup_order/gnu64/unlisted './starter'
say "Listed as NEEDED, libconfig.so's constructors run first:"
evidence cxx_boundaries/05_startup_order/gnu64/listed 'readelf -d libearly.so' 'NEEDED'
show cxx_boundaries/05_startup_order/gnu64/listed './starter'
