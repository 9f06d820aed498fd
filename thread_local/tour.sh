# Tour section: thread-local storage, its access models and the static TLS block.
needs thread_local/x86_64/tlsthreads thread_local/x86_64/tlsopen \
      thread_local/x86_64/libtlsie.so thread_local/x86_64/libtlsgd.so \
      thread_local/i386/tlsthreads thread_local/i386/tlsopen || return 0

section "Thread-local storage (thread_local/)" \
  "One counter library, built in each TLS access model: each thread has its own copy, and the model decides how the code finds it. A library opened with dlopen whose initial-exec storage does not fit the static TLS block is refused."

show thread_local/x86_64 './tlsthreads'
say "The same program with the library of every other model: the same copies."
show thread_local/x86_64 'LD_LIBRARY_PATH=initial_exec ./tlsthreads'
show thread_local/x86_64 'LD_LIBRARY_PATH=descriptors ./tlsthreads | tail -1'
say "The relocations that the loader fills in, model by model: a module and an offset (global dynamic), the module alone (local dynamic), an offset from the thread pointer (initial exec), a descriptor (gnu2)."
evidence thread_local/x86_64 'readelf -rW */*.so | awk '\''/File/ {print $2} /TPOFF|DTP|DESC/ {print $3, $5}'\'''
say "Initial exec marks the library: it must be in the static TLS block."
evidence thread_local/x86_64 'readelf -d initial_exec/libtlscounter.so' 'FLAGS'
absent thread_local/x86_64 'readelf -d global_dynamic/libtlscounter.so' 'STATIC_TLS'
say "The code: a call to __tls_get_addr, or a read through %fs (x86-64)."
evidence thread_local/x86_64/global_dynamic 'objdump -d --no-show-raw-insn libtlscounter.so' 'call.*tls_get_addr'
evidence thread_local/x86_64/initial_exec 'objdump -d --no-show-raw-insn libtlscounter.so' '%fs'
say "On i386 the function is ___tls_get_addr (three underscores), the register %gs."
evidence thread_local/i386/global_dynamic 'objdump -d --no-show-raw-insn libtlscounter.so' 'call.*tls_get_addr'
evidence thread_local/i386/initial_exec 'objdump -d --no-show-raw-insn libtlscounter.so' '%gs'
say "The program's own variable: local exec, an offset fixed by the link (no relocation)."
evidence thread_local/x86_64 'objdump -d --no-show-raw-insn tlsthreads' '%fs:0xf'
evidence thread_local/x86_64 'readelf -lW tlsthreads | awk '\''$1 == "TLS" {print $1, $6}'\'''

say "1 MiB of initial-exec storage does not fit the reserve left in the static block for libraries opened later; the same storage in the default model is allocated on demand."
evidence thread_local/x86_64 'readelf -lW libtlsie.so libtlsgd.so | awk '\''/File|TLS / {print $2, $6}'\'''
show -s 1 thread_local/x86_64 './tlsopen ./libtlsie.so'
show thread_local/x86_64 './tlsopen ./libtlsgd.so'
say "Or reserve room for it before start-up, with glibc's tunable:"
show thread_local/x86_64 'GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0x100000 ./tlsopen ./libtlsie.so'
say "The default reserve, as this glibc's loader lists it:"
evidence thread_local/x86_64 '/lib64/ld-linux-x86-64.so.2 --list-tunables' 'static_tls'
say "The same on i386:"
show -s 1 thread_local/i386 './tlsopen ./libtlsie.so'
