# Tour section: shipping a program to another machine.
needs shipping/reach/x86_64/with-runpath shipping/reach/i386/with-runpath \
      shipping/bundle/x86_64/app/bin/hello shipping/interp/x86_64/elsewhere \
      shipping/debuginfo/x86_64/square.linked shipping/nss/x86_64/whois-static || return 0

section "Shipping a program to another machine (shipping/)" \
  "A program that runs where it was built can stop elsewhere: a run path that does not reach an indirect dependency, a bundle tied to one place, a newer C++ runtime, a missing interpreter, debug information shipped apart, name-service modules of a static program."

say "1. A RUNPATH serves the requests of its own file only (its NEEDED entries and dlopen calls): the program's names lib/b, and libb.so, which liba.so needs, is not found."
evidence shipping/reach/x86_64 "readelf -d with-runpath | sed 's/  */ /g'" 'NEEDED|PATH'
show -s 127 shipping/reach/x86_64 './with-runpath'
show -s 127 shipping/reach/i386 './with-runpath'
say "The loader searched the program's RUNPATH for liba.so, and no run path at all for libb.so."
evidence -s 127 shipping/reach/x86_64 "LD_DEBUG=libs ./with-runpath 2>&1 \\
  | grep -oE 'find library=[^ ]*|\\((RUN|R)PATH from file [^)]*\\)|search cache'"
say "An RPATH serves the objects its file leads to, wherever the one that asks has no RUNPATH: libb.so, asked for by liba.so, is found through the program's RPATH."
evidence shipping/reach/x86_64 "readelf -d with-rpath | sed 's/  */ /g'" 'PATH'
show -s 0 shipping/reach/x86_64 './with-rpath'
evidence shipping/reach/x86_64 "LD_DEBUG=libs ./with-rpath 2>&1 \\
  | grep -oE 'find library=libb[^ ]*|\\(RPATH from file [^)]*\\)' | tail -n 2"
say "The fix is in the library that has the dependency: liba.so with its own RUNPATH."
evidence shipping/reach/x86_64 'readelf -d lib/a-fixed/liba.so' 'NEEDED|PATH'
show -s 0 shipping/reach/x86_64 './fixed'
show -s 0 shipping/reach/i386 './fixed'

say "2. A bundle: bin/hello finds lib/libgreet.so through \$ORIGIN/../lib, wherever the tree is copied, from any working directory."
evidence shipping/bundle/x86_64 'readelf -d app/bin/hello' 'PATH'
show -s 0 shipping/reach '../bundle/x86_64/unpacked/here/app/bin/hello'
show -s 0 shipping/reach '../bundle/i386/unpacked/there/x/app/bin/hello'
say "A prebuilt program without a run path, and the same program given one by patchelf."
show -s 127 shipping/bundle/x86_64 'prebuilt/hello'
evidence shipping/bundle/x86_64 'readelf -d patched/bin/hello' 'PATH'
show -s 0 shipping/bundle/x86_64 'patched/bin/hello'
say "A wrapper script's LD_LIBRARY_PATH reaches every child process too (sed writes the paths below this directory relative to it)."
show -s 0 shipping/bundle/x86_64 'wrapped/bin/hello | sed "s|$PWD/||"'

say "3. The C++ runtime of a newer release: ./across-releases (as root) builds cxx_runtime/across.cpp in the Debian 13 root and starts it here; see README.md, case 3."
if [ -x shipping/cxx_runtime/debian13/static-runtime ]; then
  evidence shipping/cxx_runtime/debian13 \
    "objdump -T static-runtime | grep -oE 'GLIBCX*_[0-9.]+' | sort -uV | tail -n 2"
  show -s 0 shipping/cxx_runtime/debian13 './static one'
else
  put '#   %s\n' 'not run here: the programs are made by, as root,' \
    '  cd shipping && ./across-releases' \
    'which needs the Debian 13 root (sudo tools/check-debian13 makes it).'
fi

say "4. The interpreter: elsewhere names musl's loader, which is not here; the shells report a file that exists as not found."
show -s 127 shipping/interp/x86_64 'bash -c ./elsewhere'
show -s 127 shipping/interp/x86_64 'dash -c ./elsewhere'
evidence shipping/interp/x86_64 'readelf -l elsewhere | grep interpreter'
say "Static and static-pie programs have no interpreter."
evidence -s 1 shipping/interp/x86_64 'readelf -l static static-pie | grep -c INTERP'
evidence shipping/interp/x86_64 "file static static-pie | grep -o 'static[^,]*linked'"
show -s 0 shipping/interp/i386 './static-pie'

say "5. Debug information apart: the stripped program has no symbols; through .gnu_debuglink, or the build-id directory, gdb finds them."
show -s 1 shipping/debuginfo/x86_64 "gdb -batch -nx -ex 'info line square' square.stripped"
show -s 0 shipping/debuginfo/x86_64 "gdb -batch -nx -ex 'info line square' square.linked \\
  | cut -c1-43"
show -s 0 shipping/debuginfo/i386 "gdb -batch -nx -iex 'set debug-file-directory debug-dir' \\
  -ex 'info line square' square.stripped | cut -c1-43"

say "6. getpwnam in a static program: through a service other than files, it loads glibc's module and the shared libc.so.6 at run time."
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null && command -v strace >/dev/null; then
  evidence shipping/nss/x86_64 "../private-nss.sh ../compat.conf strace -f -e trace=openat \\
  ./whois-static root 2>&1 | grep -v ENOENT | grep -oE '\"/lib/[^\"]*\"|^root:.*'"
else
  put '#   %s\n' 'needs root (a private mount namespace) and strace:' \
    '  cd shipping/nss/x86_64 && sudo ../private-nss.sh ../compat.conf \' \
    '    strace -f -e trace=openat ./whois-static root'
fi
