# Tour section: the duplicate-symbol client.
needs duplicate_symbols/clientApp/dupclient duplicate_symbols/shlibFirst/libfirst.so.1 \
      duplicate_symbols/shlibSecond/libsecond.so.1 || return 0

section "Duplicate-symbol client (duplicate_symbols/)" \
  "Two libraries define shlib_function; the program calls into libsecond.so.1 first, but the loader looks every name up in NEEDED order, so libfirst.so.1's definition serves."

show duplicate_symbols/clientApp './dupclient'
show duplicate_symbols/clientApp './dupclient with some arguments'
say "The run path is relative to the working directory: from another directory the program does not start."
show -s 127 duplicate_symbols 'clientApp/dupclient'
evidence duplicate_symbols/clientApp "readelf -d dupclient | grep -E 'NEEDED|RPATH' | tr -s ' '"
absent duplicate_symbols/clientApp 'readelf -d dupclient' 'RUNPATH|BIND_NOW|FLAGS'
say "It imports the four functions under plain names, without versions, and exports nothing of its own."
evidence duplicate_symbols/clientApp 'nm -D dupclient'
say "Both companion libraries define shlib_function; each SONAME is its file name."
evidence duplicate_symbols 'nm -D --defined-only shlibFirst/libfirst.so.1 shlibSecond/libsecond.so.1' ':$| T '
evidence duplicate_symbols 'readelf -d shlibFirst/libfirst.so.1 shlibSecond/libsecond.so.1' 'File:|SONAME'
say "The loader finds both libraries through the run path, resolved from clientApp."
evidence -v 'process IDs' duplicate_symbols/clientApp 'LD_DEBUG=libs ./dupclient 2>&1' 'find library=lib(first|second)|trying file=\.\./(shlibFirst/libfirst|shlibSecond/libsecond)\.so'
say "Lazy binding: each name is bound just before its first call runs; shlib_function, called after two functions of libsecond.so.1, is bound to libfirst.so.1. (grep -o keeps, of LD_DEBUG's lines, the library and the symbol bound.)"
evidence -o duplicate_symbols/clientApp 'LD_DEBUG=bindings ./dupclient 2>&1' '\w+/\S+ \[0\]: normal symbol .shlib(first|second)?_.*|[a-z_]+\(\) in lib.*'
