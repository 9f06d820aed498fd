# Tour section: the same demonstrations linked by other linkers (make LINKER=gold|lld|mold).
needs -t ld.mold -t ld.lld self_exec/sharedLib/libselfexec.so \
      symbol_versions/versioningDemos/02_abiFunctionBehaviorChanged/sharedLib/libsimple.so || return 0
section "The same demonstrations with other linkers (.linkers/)" \
  "GNU ld links every demonstration; mold and lld, given the same sources and flags, make files that differ where a property belongs to the linker's choices, not to the ELF format."

# The two trees this section looks at: made once, when missing (make LINKER=... refreshes them).
for pair in mold:self_exec lld:symbol_versions; do
  linker=${pair%%:*} subsystem=${pair#*:}
  if [ ! -f "$TOP/.linkers/$linker/$subsystem/Makefile" ] ||
     [ -z "$(find "$TOP/.linkers/$linker/$subsystem" -name '*.so' -print -quit)" ]; then
    say "Building $subsystem with $linker once, in .linkers/$linker/ (later: make LINKER=$linker $subsystem):"
    show . "make -s LINKER=$linker $subsystem >/dev/null"
  fi
done

say "libselfexec.so names the loader in its .interp section. GNU ld turns that section into a PT_INTERP segment in a shared object too; mold makes PT_INTERP only when told which loader to name (-I, --dynamic-linker), which gcc passes for programs, not for -shared."
show self_exec/sharedLib "readelf -lW libselfexec.so | grep -E 'INTERP|interpreter' \\
  | tr -s ' ' | cut -c 2-"
absent .linkers/mold/self_exec/sharedLib 'readelf -lW libselfexec.so' 'INTERP|interpreter'
show .linkers/mold/self_exec/sharedLib "readelf -SW libselfexec.so | grep -E ' \.interp ' | tr -s ' '"
say "So the kernel starts mold's library with no loader at all: nothing relocates it, and the first call through the PLT jumps to the unrelocated link-time address of the PLT. The shell reports the signal: 139 = 128 + 11, SIGSEGV."
show -v "the process ID in the shell's message" .linkers/mold/self_exec/sharedLib './libselfexec.so; echo "exit status $?"'
show .linkers/mold/self_exec/sharedLib "readelf -x .got.plt libselfexec.so | tail -3"

say "In a version definition, GNU ld records the version a node inherits from (the name after the closing brace of the version script); lld keeps the names but writes no parent. The loader uses only the names."
show symbol_versions/versioningDemos/02_abiFunctionBehaviorChanged/sharedLib "readelf -VW libsimple.so | sed -n '/version_d/,/^\$/p' \\
  | grep -E 'Name: LIBSIMPLE|Parent'"
show .linkers/lld/symbol_versions/versioningDemos/02_abiFunctionBehaviorChanged/sharedLib "readelf -VW libsimple.so | sed -n '/version_d/,/^\$/p' \\
  | grep -E 'Name: LIBSIMPLE|Parent'"

say "Every difference, check by check: make compare-linkers (about two minutes)."
