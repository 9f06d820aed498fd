# Tour section: the message library and the path-bound clients.
needs path_binding/deploy/libmarbet.so path_binding/msgstatic.o \
      path_binding/clientApp/pathclient_rel path_binding/clientApp/pathclient_bare || return 0

section "Message library and path-bound clients (path_binding/)" \
  "A library without SONAME is recorded by the name it was linked under, a path or a bare name; relative paths in NEEDED and RUNPATH are taken from the working directory, not from the program's directory."

say "libmarbet.so has no SONAME, and its non-PIC static part makes it carry text relocations."
evidence path_binding/deploy 'readelf -d libmarbet.so' 'NEEDED|TEXTREL|FLAGS'
absent path_binding/deploy 'readelf -d libmarbet.so' 'SONAME'
evidence path_binding/deploy 'nm -D --defined-only libmarbet.so'
say "The loader patches the code of printStaticLibMessage: two absolute addresses and the call of __printf_chk. printMessage calls it through the PLT."
evidence path_binding/deploy 'objdump -R --no-show-raw-insn \
  --disassemble=printStaticLibMessage libmarbet.so' 'R_386|push|call'
evidence path_binding/deploy 'readelf -rW libmarbet.so' 'JUMP_SLOT'
say "msgstatic.o, the same static part for x86-64 in the large code model: every address is a 64-bit immediate, so it can go into a shared object too."
evidence path_binding 'objdump -dr --no-show-raw-insn msgstatic.o' 'movabs|R_X86_64|jmp'

say "The two clients differ in their first NEEDED entry only; both carry the RUNPATH, and no RPATH."
evidence path_binding/clientApp "readelf -d pathclient_rel | grep -E 'NEEDED|RUNPATH' | tr -s ' '"
evidence path_binding/clientApp "readelf -d pathclient_bare | grep -E 'NEEDED|RUNPATH' | tr -s ' '"
absent path_binding/clientApp 'readelf -d pathclient_rel pathclient_bare' '\(RPATH\)'

say "From clientApp, beside deploy: ../deploy/libmarbet.so exists, and ../deploy is the first run-path entry. Both start."
show path_binding/clientApp './pathclient_rel'
show path_binding/clientApp './pathclient_bare'

say "From path_binding, which holds deploy itself: the path ../deploy/libmarbet.so leads nowhere; the bare name is found through the second run-path entry, ./deploy."
show -s 127 path_binding 'clientApp/pathclient_rel'
say "LD_DEBUG=libs shows where the loader looked: ../deploy first, then ./deploy."
evidence -v 'process IDs' path_binding 'LD_DEBUG=libs clientApp/pathclient_bare 2>&1' 'find library=libmarbet|trying file=[.]+/deploy/libmarbet'
show path_binding 'clientApp/pathclient_bare'
say "Starting a client by its absolute path changes nothing: the working directory decides."
show -s 127 path_binding '"$PWD"/clientApp/pathclient_rel'

say "From a directory with no deploy beside it or in it (tools/), neither starts; LD_LIBRARY_PATH rescues the bare name only, since a path is never searched for."
show -s 127 tools '../path_binding/clientApp/pathclient_bare'
show tools 'LD_LIBRARY_PATH=../path_binding/deploy \
  ../path_binding/clientApp/pathclient_bare'
show -s 127 tools 'LD_LIBRARY_PATH=../path_binding/deploy \
  ../path_binding/clientApp/pathclient_rel'
