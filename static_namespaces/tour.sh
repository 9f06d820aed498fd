# Tour section: the static library in two versions and the namespaced shared libraries.
needs static_namespaces/staticLib_originalVersion/libstaticlib.a \
      static_namespaces/staticLib_originalVersion/helper_extras.o \
      static_namespaces/shlib_linkedWithOriginalVersion/libdrammel.so.1 \
      static_namespaces/shlib_linkedWithNewerVersion/libkelvo.so.1 \
      static_namespaces/clientApp/nsclient -t column || return 0

section "Static library versions, namespaced libraries (static_namespaces/)" \
  "Two libraries each link their own version of one static library and export its functions under the same names; the loader's lookup order, not the library, decides which copy runs."

say "The two versions of the static library differ in two constants (first: x+1 or x+100, second: x+2 or x+200)."
evidence -s 1 static_namespaces 'diff staticLib_originalVersion/staticlib.cpp \
  staticLib_newerVersion/staticlib.cpp'
say "Mangled global names, the file-local function as 't', and puts left to be resolved."
evidence static_namespaces 'nm staticLib_originalVersion/libstaticlib.a'
say "Compiled without -fPIC: a string's address is an absolute R_386_32, a call of puts an R_386_PC32."
evidence static_namespaces 'objdump -dr -j .text staticLib_originalVersion/helper_extras.o' '>:|R_386'

say "Alone, each library's summing function runs its own copy: 101 + 202 = 303 in libkelvo.so.1."
show static_namespaces/clientApp './nsclient libkelvo.so.1'
say "Both in the global scope: libkelvo.so.1 first, so its copy serves libdrammel.so.1's summing function too (303, not 6). The namespaced functions never collide: 343 and 8."
show static_namespaces/clientApp './nsclient libkelvo.so.1 libdrammel.so.1'
say "The other order: libdrammel.so.1's original copy serves both (6 and 6)."
show static_namespaces/clientApp './nsclient libdrammel.so.1 libkelvo.so.1 | head -10'
say "A direct call from the program is bound the same way: looked up in the global scope, staticlib_first_function(0) is the original's (0 + 1)."
show static_namespaces/clientApp './nsclient libdrammel.so.1 libkelvo.so.1 | tail -7'
say "Opened with local visibility, each library binds to its own copy again (303 and 6)."
show static_namespaces/clientApp './nsclient -local libkelvo.so.1 libdrammel.so.1 | head -10'

say "Why: the code is patched at load time (TEXTREL), with no symbolic binding and libc.so.6 as the only NEEDED entry. binutils also sets DF_TEXTREL in FLAGS."
evidence static_namespaces/shlib_linkedWithNewerVersion 'readelf -d libkelvo.so.1' 'NEEDED|SONAME|TEXTREL|FLAGS'
absent static_namespaces/shlib_linkedWithNewerVersion 'readelf -d libkelvo.so.1' 'SYMBOLIC|RPATH|RUNPATH'
say "The summing function's two calls are displacements the loader fills in after looking the names up in the process."
evidence static_namespaces/shlib_linkedWithNewerVersion \
  "readelf -rW libkelvo.so.1 | grep -E 'R_386_PC32 .*staticlib' | tr -s ' '"
say "The calls of puts are patched the same way, in the code, without a PLT entry; each string address is an R_386_RELATIVE."
evidence static_namespaces/shlib_linkedWithNewerVersion \
  "readelf -rW libkelvo.so.1 | grep -E 'R_386_PC32 .*puts' | tr -s ' '"
say "The exported names of both, compared by comm (the names alone: nm -j): in the first column the names only libkelvo.so.1 exports, in the second those only libdrammel.so.1 exports, in the third (two tabs in) those both export. Each library's own functions have names of their own; the static library's functions have the same names in both."
evidence static_namespaces 'comm \
  <(nm -D --defined-only -j shlib_linkedWithNewerVersion/libkelvo.so.1) \
  <(nm -D --defined-only -j shlib_linkedWithOriginalVersion/libdrammel.so.1)'
say "The file-local function is in the static symbol table only; helper_extras.o's functions are not in at all."
evidence static_namespaces/shlib_linkedWithOriginalVersion 'nm libdrammel.so.1' 'staticlib'
absent static_namespaces/shlib_linkedWithOriginalVersion 'nm libdrammel.so.1' 'third|fourth'
