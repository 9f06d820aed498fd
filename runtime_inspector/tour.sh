# Tour section: the runtime-loading inspector.
needs runtime_inspector/driverApp/segwalk runtime_inspector/sharedLib1/libdemo1.so \
      runtime_inspector/sharedLib2/libdemo2.so || return 0

section "Runtime-loading inspector (runtime_inspector/)" \
  "A library reaches a program in two ways: libdemo1.so through a NEEDED entry, mapped before main runs, and libdemo2.so by name at run time with dlopen/dlsym, invisible in the program's file."

APP=runtime_inspector/driverApp

say "Each companion prints the argument count it received; segwalk itself prints nothing."
show $APP './segwalk'
show $APP './segwalk a b c'

say "libdl.so.2 first, then libdemo1.so, then libc.so.6; the run path is DT_RPATH, relative to the working directory. (tr -s squeezes readelf's padding, here and below.)"
evidence $APP "readelf -d segwalk | grep -E 'NEEDED|RPATH' | tr -s ' '"
absent $APP 'readelf -d segwalk' 'RUNPATH|libdemo2'
say "Started from anywhere else, ../sharedLib1 names nothing and the loader refuses to start the program."
show -s 127 runtime_inspector 'driverApp/segwalk'
say "libdemo2.so and sharedLib2Function leave no trace in the dynamic symbols: the name is only a string for dlsym."
evidence $APP 'nm -D segwalk'
absent $APP 'nm -D segwalk' 'sharedLib2Function'
say "Since glibc 2.34, dlopen and its companions live in libc.so.6: libdl.so.2 stays NEEDED (linked with --no-as-needed) but no version is needed from it."
evidence $APP 'readelf -V segwalk' 'File:|Name:'
say "The three report functions are file-local: in .symtab with LOCAL binding, not in .dynsym."
evidence $APP 'readelf -sW segwalk' 'segment_type_to_string|flags_to_string|header_handler'

say "With two arguments, dl_iterate_phdr walks every module: the program (name empty, base (nil)), its NEEDED libraries, the loader, and the library opened at run time. (Where the i386 process has a vDSO, as on a kernel with 32-bit support or under newer qemu-i386 versions, it is listed too, as linux-gate.so.1.)"
show -v "load addresses, where the kernel randomises them" $APP './segwalk a b'

say "With one argument segwalk waits for a character on standard input, both libraries mapped, so the process can be examined from outside. Here its input comes from the shell's descriptor 3: the loop waits (up to 30 s) until libdemo2.so is mapped, grep reads the process's maps, and echo >&3 sends the character that lets it end."
show $APP 'exec 3> >(./segwalk x); for i in {1..300}; do \
  grep -qs libdemo2 /proc/$!/maps && break; sleep .1; done; \
  grep -o "[^/]*/libdemo.*" /proc/$!/maps | sort -u; echo >&3; wait $!'
unset APP
