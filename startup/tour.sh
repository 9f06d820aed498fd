# Tour section: from execve to main: the auxiliary vector, constructors, RELRO.
needs startup/x86_64/auxv_pie startup/x86_64/auxv_staticpie startup/x86_64/order \
      startup/x86_64/got_partial startup/x86_64/got_full startup/x86_64/got_noplt \
      startup/i386/auxv_pie startup/i386/order || return 0

X=startup/x86_64
I=startup/i386

section "From execve to main (startup/)" \
  "The kernel maps a program and its interpreter, picks a PIE's base and tells the process what it did in the auxiliary vector; the loader then runs each library's constructors, dependencies first, before the program's own, and the destructors in reverse after main."

say "Started directly: the kernel's vector (/proc/self/auxv) and the one the process reads (getauxval) agree. AT_BASE is where the kernel put the interpreter."
show -v "addresses (ASLR)" $X './auxv_pie'
say "A new base each run: the kernel picks it (address space randomisation)."
evidence -v "addresses (ASLR)" $X 'for i in 1 2; do ./auxv_pie | grep program; done'
say "Through the loader: the kernel maps ld.so as the program (AT_BASE 0, AT_PHDR and AT_ENTRY are the loader's); the loader maps auxv_pie itself and rewrites the process's vector."
show -v "addresses (ASLR)" $X '/lib64/ld-linux-x86-64.so.2 ./auxv_pie'
if [ "$I386_WAY" = native ]; then
  say "i386, on this kernel (it has 32-bit support, as most do): the kernel maps the program too, at a new base each run. A 64-bit-only kernel starts i386 programs through qemu-i386, which maps them at the same base every run (qemu 7.2 of Debian 12: 0x40000000; qemu 10.0 of Debian 13: 0x400000)."
  evidence -v "addresses (ASLR)" $I 'for i in 1 2; do ./auxv_pie | grep program; done'
else
  say "i386, on this kernel (64-bit only: binfmt_misc starts i386 programs through ${I386_WAY#emulated }): the emulator, not the kernel, maps the program, at the same base every run (qemu 7.2 of Debian 12: 0x40000000; qemu 10.0 of Debian 13: 0x400000). A kernel with 32-bit support, as most have, picks a new base each run."
  evidence $I 'for i in 1 2; do ./auxv_pie | grep program; done'
fi

say "The same source four ways: type, INTERP and dynamic section."
evidence $X 'readelf -h auxv_*pie auxv_static | grep -E "^File|Type" | tr -s " "'
evidence $X 'readelf -lW auxv_pie | grep -o "interpreter: [^]]*"'
absent $X 'readelf -lW auxv_staticpie' 'INTERP'
say "Who relocates a static PIE: itself. Its only relocations need no symbol."
evidence $X 'readelf -rW auxv_staticpie | awk "/R_X86_64/ {print \$3}" | sort | uniq -c'
evidence $X 'nm auxv_staticpie | grep -w _dl_relocate_static_pie'

say "Constructors and destructors: libsecond.so (needed by libfirst.so) first; the program's own by priority; libplugin.so's inside dlopen and dlclose; the atexit handler before the destructors."
show $X './order'
say "LD_DEBUG=libs: the loader calls each library's initialisers; the program's own are run by libc's start-up code."
evidence $X "LD_DEBUG=libs ./order 2>&1 >/dev/null | grep -o 'calling.*/lib[fsp].*'"
evidence $X 'readelf -d libfirst.so | grep -E "NEEDED|INIT_ARRAY"'

say "RELRO: where getpid's slot is, and whether it is still writable once the program runs."
show $X './got_partial'
show $X './got_full'
show $X './got_noplt'
evidence $X "readelf -lW got_partial | awk '/GNU_(RELRO|STACK)/ {print \$1, \$3, \$6, \$7}'"
evidence $X 'readelf -d got_full | grep -E "FLAGS"'
absent $X 'readelf -SW got_noplt' '\.plt '
