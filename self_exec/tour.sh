# Tour section: the self-executing shared library.
needs self_exec/sharedLib/libselfexec.so self_exec/clientApp/selfexec_client || return 0

section "Self-executing shared library (self_exec/)" \
  "A shared library with a program interpreter (PT_INTERP) and main as its entry point starts like a program, and still links like a library."

say "Started by its path, the kernel maps the loader named in PT_INTERP, which loads libc.so.6 and jumps to main."
show self_exec/sharedLib './libselfexec.so'
say "Arguments are ignored. (Here output goes into a pipe: main flushes stdout before _exit, so the line is not lost.)"
show self_exec/sharedLib './libselfexec.so one two three'
evidence self_exec/sharedLib 'readelf -hW libselfexec.so' 'Type|Entry point'
say "The entry point is the address of main:"
evidence self_exec/sharedLib 'nm libselfexec.so' ' main$'
evidence self_exec/sharedLib "readelf -lW libselfexec.so | grep -E 'PHDR|INTERP|interpreter' \\
  | tr -s ' ' | cut -c 2-"
say "The interpreter path is a file-local array placed in the .interp section:"
evidence self_exec/sharedLib 'readelf -sW libselfexec.so' 'service_interp'
evidence self_exec/sharedLib 'readelf -d libselfexec.so' 'NEEDED'
absent self_exec/sharedLib 'readelf -d libselfexec.so' 'SONAME|RPATH|RUNPATH|TEXTREL'
evidence self_exec/sharedLib 'nm -D --defined-only libselfexec.so'
say "main is entered by a jump, with the stack 8 bytes off what a called function expects; it realigns it before calling printf:"
evidence self_exec/sharedLib 'objdump -d --no-show-raw-insn libselfexec.so' '<main>:|and +\$0xfffffffffffffff0,%rsp'

say "Linked into a program (a companion client), it is an ordinary library: the loader ignores its interpreter and entry point, and only printMessage runs."
show self_exec/clientApp './selfexec_client'
evidence self_exec/clientApp "readelf -d selfexec_client | grep -E 'NEEDED|RUNPATH' | tr -s ' '"
