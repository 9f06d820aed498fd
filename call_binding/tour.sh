# Tour section: who wins a library's call to its own exported function.
needs call_binding/x86_64/callmain call_binding/x86_64/callown \
      call_binding/x86_64/libinterpose.so call_binding/scopes/deepbind \
      call_binding/scopes/twocopies || return 0

section "Who wins a call (call_binding/)" \
  "A library's calls to its own exported function, and its reads of its own exported variable, are looked up like anyone else's: an interposer (LD_PRELOAD, or the program) takes them, unless the library was built to bind them inside."

show call_binding/x86_64 './callmain'
show call_binding/x86_64 'LD_PRELOAD=./libinterpose.so ./callmain'
show call_binding/x86_64 './callown'
say "The internal call goes through the PLT (a JUMP_SLOT), the read through the GOT."
evidence call_binding/x86_64/default 'readelf -rW libcalls.so | awk '\''/who|shared_value/ {print $3, $5}'\'''
say "-Bsymbolic binds both inside; the library says so in DT_FLAGS."
show call_binding/x86_64 'LD_LIBRARY_PATH=symbolic LD_PRELOAD=./libinterpose.so ./callmain'
evidence call_binding/x86_64 'readelf -d symbolic/libcalls.so' 'FLAGS|SYMBOLIC'
absent call_binding/x86_64/symbolic 'readelf -rW libcalls.so' 'who|shared_value'
say "-Bsymbolic-functions and -fno-semantic-interposition bind the call only: the variable is still read through the GOT."
show call_binding/x86_64 'LD_LIBRARY_PATH=symbolic_functions ./callown'
show call_binding/x86_64 'LD_LIBRARY_PATH=no_semantic_interposition ./callown'
evidence call_binding/x86_64/no_semantic_interposition 'readelf -rW libcalls.so | awk '\''/who|shared_value/ {print $3, $5}'\'''
evidence call_binding/x86_64/no_semantic_interposition 'nm libcalls.so' 'who'
say "Protected visibility binds both, and the symbols say so."
show call_binding/x86_64 'LD_LIBRARY_PATH=protected ./callown'
evidence call_binding/x86_64 'readelf -W --dyn-syms protected/libcalls.so' ' (who|shared_value)$'
say "A dynamic list keeps the names listed (who) open; the rest are bound inside."
show call_binding/x86_64 'LD_LIBRARY_PATH=dynamic_list ./callown'
evidence call_binding/x86_64/dynamic_list 'readelf -rW libcalls.so | awk '\''/who|shared_value/ {print $3, $5}'\'''
say "A program at a fixed address may not copy the protected variable; each link editor says so in its own words."
evidence -s 2 call_binding 'make copy-protected 2>&1 | grep -oE "(copy|preempt) .*shared_value.?"' 'protected symbol|preempt symbol'
say "(make ends with status 2: the link failed, and nothing was written.)"
absent call_binding 'ls x86_64' '^copyprotected$'

say "RTLD_DEEPBIND: the plug-in's own scope (itself and its dependencies) comes before the global one (the program and its libraries), scope 0 before scope 1."
show call_binding/scopes './deepbind'
show call_binding/scopes './deepbind deep'
evidence call_binding/scopes 'LD_DEBUG=scopes ./deepbind 2>&1 | cut -f2 | grep "scope.*plugin" | uniq'
evidence call_binding/scopes 'LD_DEBUG=scopes ./deepbind deep 2>&1 | cut -f2 | grep "scope.*plugin" | uniq'
say "dlmopen: a second copy of libcounter.so, in a new namespace (the [1] after its name), with its own count."
show call_binding/scopes './twocopies'
evidence call_binding/scopes 'LD_DEBUG=scopes ./twocopies 2>&1 | cut -f2 | grep "counter.so \[" | uniq'
