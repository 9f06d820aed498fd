# Tour section: the loader chooses the code: IFUNC, glibc-hwcaps, LD_PRELOAD, sanitizers.
needs loader_choice/01_ifunc/x86_64/ifunc_lazy loader_choice/01_ifunc/x86_64/ifunc_now \
      loader_choice/01_ifunc/x86_64/ifunc_static loader_choice/01_ifunc/x86_64/clones \
      loader_choice/01_ifunc/i386/ifunc_lazy loader_choice/02_hwcaps/hwpick \
      loader_choice/03_preload/x86_64/greeter loader_choice/03_preload/x86_64/hello \
      loader_choice/04_sanitizers/asan_app loader_choice/04_sanitizers/asan_static \
      loader_choice/04_sanitizers/plain_app || return 0

I=loader_choice/01_ifunc/x86_64
H=loader_choice/02_hwcaps
P=loader_choice/03_preload/x86_64
S=loader_choice/04_sanitizers

section "The loader chooses the code (loader_choice/)" \
  "Which body of a function runs, which build of a library is loaded and which definition of a name wins can be settled at load time: by an IFUNC resolver, by the processor's level under glibc-hwcaps/, by LD_PRELOAD; and a sanitizer's run-time library must come first in the lookup order."

say "checksum in libpick.so is an IFUNC symbol: its value is the resolver, which the loader calls to get the address."
evidence $I 'readelf -W --dyn-syms libpick.so' 'IFUNC'
say "A lazily bound PLT slot: the resolver runs at the first call, after main started."
show $I './ifunc_lazy'
say "-z now binds the program's slots before main, and the resolver runs then, before libpick's constructor."
show $I './ifunc_now'
evidence $I 'readelf -d ifunc_now' 'FLAGS'
say "Statically linked: no loader; the start-up code applies IRELATIVE relocations, which name no symbol, only the resolver's address (all of them but one are the C library's own, for its string functions)."
show $I './ifunc_static'
evidence $I 'readelf -rW ifunc_static | grep -c IRELATIVE'
say "target_clones: the compiler writes the bodies and the resolver; scale becomes an IFUNC of the program, bound by an IRELATIVE relocation."
evidence $I 'readelf -sW clones' ' scale'
evidence $I 'readelf -rW clones | grep IRELATIVE | tr -s " "'

say "glibc-hwcaps (x86-64): one library built for four levels; the loader searches the subdirectory of the highest level this processor supports first."
evidence $H 'find lib -name libhw.so | sort'
say "The level picked, and the levels the loader searches: this processor's, which differ from one machine to another."
show $H './hwpick'
evidence $H '/lib64/ld-linux-x86-64.so.2 --help' 'x86-64-v'
say "The choice moved: only the levels named by --glibc-hwcaps-mask are searched."
show $H '/lib64/ld-linux-x86-64.so.2 --glibc-hwcaps-mask x86-64-v2 ./hwpick'

say "LD_PRELOAD: a preloaded library comes before every library the program needs; libloud.so's puts wins over libc.so.6's, for libgreet.so's call too."
show $P 'LD_LIBRARY_PATH=. ./greeter'
show $P 'LD_PRELOAD=./libloud.so LD_LIBRARY_PATH=. ./greeter'
evidence $P 'LD_DEBUG=bindings LD_PRELOAD=./libloud.so LD_LIBRARY_PATH=. ./greeter 2>&1 \
  | grep -o "libgreet.so .* symbol .puts."'

say "A sanitizer's run-time must come first in the lookup order: g++ -fsanitize=address makes libasan.so.8 the program's first NEEDED entry; a preload ahead of it stops the program with status 1."
evidence $S 'readelf -d asan_app | grep -m1 NEEDED'
evidence -s 1 $S 'LD_PRELOAD=../03_preload/x86_64/libloud.so ./asan_app 2>&1 \
  | grep -o "ASan runtime does not come first[^;]*"'
say "-static-libasan links the run-time into the program, which always comes first: the preload no longer stops it, and the overflow is still caught."
show $S 'LD_PRELOAD=../03_preload/x86_64/libloud.so ./asan_static'
evidence -s 1 $S './asan_static overflow 2>&1 | grep -o "ERROR: AddressSanitizer: [a-z-]*"'
absent $S 'readelf -d asan_static' 'libasan'
say "A library built with the sanitizer, in a program built without: libasan.so.8 is loaded as libsan.so's dependency, behind the program's other libraries, and the same check stops the program; preloading the run-time puts it first."
evidence -s 1 $S './plain_app 2>&1 | grep -o "ASan runtime does not come first[^;]*"'
show $S 'LD_PRELOAD=libasan.so.8 ./plain_app'
