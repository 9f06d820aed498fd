# Tour section: the overload demonstration.
needs overloads/overloads -t strace -t gcc || return 0

section "Overload demonstration (overloads/)" \
  "One function name with two parameter lists becomes two symbols that differ only in their mangled names; class members defined in the class body are weak, and a constructor or destructor of a class without virtual bases, as CTest, has two names for one body (with a virtual base the two are separate bodies, and a virtual destructor has a third name, D0, that also frees the object)."

show overloads './overloads'
say "Arguments change nothing; through a pipe the two lines come out the same."
show overloads './overloads one two | cat'
say "The mangled names: the overloads end in i and ii (global, T); the members of CTest are weak (W), and C1/C2, D1/D2 share an address."
evidence overloads 'nm overloads' 'function_with_duplicated_name|CTest| main$'
say "The same symbols demangled: both overloads are function_with_duplicated_name."
evidence overloads 'nm -C overloads' 'function_with_duplicated_name|CTest| main$'
say "With this tool chain (GCC $(gcc -dumpversion)), __FUNCTION__ gets no symbol of its own: no _ZZ...__FUNCTION__ constants, only an unnamed string."
absent overloads 'nm overloads' '__FUNCTION__'
evidence overloads 'readelf -d overloads' 'NEEDED'
absent overloads 'readelf -d overloads' 'RPATH|RUNPATH|libm'
say "Its dynamic symbols: the stream functions it imports, and cout, copied into its own data (B)."
evidence overloads "nm -D overloads | tr -s ' '"
say "The copy is made by the loader at start-up: an R_386_COPY relocation moves cout from libstdc++.so.6 into the program's .bss, and every user of cout, the library included, then binds to the program's copy."
evidence overloads 'readelf -rW overloads' 'R_386_COPY'
absent overloads 'nm -D --defined-only overloads' 'function_with_duplicated_name|CTest|main'
evidence overloads 'readelf -V overloads' 'File:|Name:'
say "main's exception table has a landing pad around the two overload calls: it destroys test (D1) and resumes unwinding."
evidence overloads "readelf -SW overloads | grep -E 'gcc_except_table' | tr -s ' '"
evidence overloads "objdump -d --no-show-raw-insn overloads | sed -n '/<main>:/,/^\$/p'" 'call'
say "std::endl flushes each line: two writes, also when standard output is not a terminal."
evidence overloads 'strace -qq -s 64 -e trace=write ./overloads 2>&1 >/dev/null' 'write\(1'
