# Tour section: the export-control libraries.
needs export_control/sharedLib/libshlib.so.1 export_control/probe/exportprobe \
      export_control/interposer/libinterpose.so \
      export_control/script_visibility/libvisctl.so -t gcc || return 0

section "Export-control libraries (export_control/)" \
  "A shared library exports what is global and of default visibility; file-local and hidden names stay local, and a version script can narrow the exports further."

say "The companion probe opens both libraries with dlopen and asks dlsym for each name."
show export_control/probe './exportprobe'
say "Interposition: LD_PRELOAD puts libinterpose.so, which defines its own shlib_nonstatic_exported_function, first in the lookup order. dlsym on the library's handle still finds the library's own definition (36), but the library's calls through its PLT now reach the preloaded one: shlib_abi_initialize leaves nShlibExportedVariable at 12, not 45."
show export_control/probe 'LD_PRELOAD=../interposer/libinterpose.so ./exportprobe'

say "libshlib.so.1: the dynamic symbol table holds the six exported names and the start-up code's weak references, nothing else."
evidence export_control/sharedLib 'nm -D libshlib.so.1'
say "The static symbol table still has the file-local and hidden names, as locals (t, d). g++ gives the static variable a mangled local name."
evidence export_control/sharedLib 'nm libshlib.so.1' '[Ss]hlib'
evidence export_control/sharedLib 'nm -C libshlib.so.1' 'nshlibStaticVariable'
say "The library reaches its exported variables through GOT slots (GLOB_DAT) and calls its own exported functions through PLT slots (JUMP_SLOT); the static and hidden names have no slot."
evidence export_control/sharedLib "readelf -rW libshlib.so.1 | grep -E '^Relocation|[Ss]hlib' | tr -s ' '"
say "So shlib_abi_initialize calls the hidden function directly and the exported one through the PLT:"
evidence export_control/sharedLib 'objdump --no-show-raw-insn --disassemble=shlib_abi_initialize libshlib.so.1' 'call'
evidence export_control/sharedLib 'readelf -d libshlib.so.1' 'NEEDED|SONAME'
absent export_control/sharedLib 'readelf -d libshlib.so.1' 'TEXTREL|RPATH|RUNPATH'

say "libvisctl.so: three global functions in the source; the version script, one anonymous node, lets one out."
evidence export_control/script_visibility 'cat visctl.map'
evidence export_control/script_visibility 'nm -D libvisctl.so'
evidence export_control/script_visibility 'nm libvisctl.so' '_function|_init|_fini'
say "An anonymous node defines no version: readelf -V finds only the version libc.so.6 must supply."
evidence export_control/script_visibility 'readelf -V libvisctl.so' 'section|Name:'
absent export_control/script_visibility 'readelf -d libvisctl.so' 'VERDEF|SONAME'
say "The loader still runs the start-up code: the init and fini entries stay, though _init and _fini are local."
evidence export_control/script_visibility 'readelf -d libvisctl.so' 'NEEDED|INIT|FINI'
say "A program that calls a local function of the library does not link; one that calls first_function does."
show -s 1 -v "the name of gcc's temporary object file" export_control/script_visibility 'printf "%s\n" "int second_function(void);" \
  "int main(void) { return second_function(); }" \
  | gcc -m32 -x c - -x none ./libvisctl.so -o /dev/null'
show export_control/script_visibility 'printf "%s\n" "int first_function(void);" \
  "int main(void) { return first_function(); }" \
  | gcc -m32 -x c - -x none ./libvisctl.so -o /dev/null'
