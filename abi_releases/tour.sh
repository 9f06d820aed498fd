# Tour section: the ABI across releases: the two C++ string ABIs and abidiff.
needs abi_releases/string_abi/new/greeter abi_releases/string_abi/old/greeter \
      abi_releases/string_abi/new/libgreet.so abi_releases/string_abi/old/libgreet.so || return 0

A=abi_releases
S=$A/string_abi

section "The ABI across releases ($A/)" \
  "A library's interface is more than its function names: compiled with the other C++ string ABI, a caller names a function the library does not define; built on a newer system, a program needs symbol versions an older system does not have (abi_releases/across-releases, run as root, shows that one: see the README)."

say "greet() returns a std::string. Built with the default ABI and with -D_GLIBCXX_USE_CXX11_ABI=0, each library has its own greeter, and both work."
show $S/new './greeter'
show $S/old './greeter'
say "The same function under two names: the default ABI's carries the tag [abi:cxx11]."
evidence $S 'nm -D --defined-only new/libgreet.so old/libgreet.so'
evidence $S 'nm -DC --defined-only new/libgreet.so old/libgreet.so' 'greet'
say "A default-ABI greeter linked against the old-ABI library: the linker finds no greet[abi:cxx11]()."
show -s 2 $A 'make string-abi-broken 2>&1 | grep -o "undefined.*"; exit ${PIPESTATUS[0]}'

if command -v abidiff >/dev/null 2>&1; then
  say "abidiff compares two builds of a library. libsimple.so of symbol_versions, stage by stage: stage 2 adds fourth_function (exit status 4: a change); stages 3 and 4 keep every old version of first_function, so nothing a program uses went away (0); the two string ABIs of greet() are an incompatible change (12)."
  evidence $A 'make -s abidiff 2>&1 | grep -E "\[A\]|\[D\]|status" | cut -c1-76'
else
  say "abidiff (package abigail-tools) is not installed here; apt-get install abigail-tools, then: make -C $A abidiff"
fi
