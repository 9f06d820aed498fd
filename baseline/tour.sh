# Tour section: the baseline application.
needs baseline/00_appOnly/clientApp/baseline64 || return 0

section "Baseline application (baseline/)" \
  "Before any library of its own, a program's only NEEDED entry is libc.so.6: no run path, no SONAME, no exports."

show -s 1 baseline/00_appOnly/clientApp './baseline64'
show -s 4 baseline/00_appOnly/clientApp './baseline64 one two three'
say "The exit status is the argument count, cut to its low 8 bits: 256 words give 0."
show -s 0 baseline/00_appOnly/clientApp './baseline64 $(seq 255)'
evidence baseline/00_appOnly/clientApp 'readelf -h baseline64' 'Class|Type|Machine'
evidence baseline/00_appOnly/clientApp 'readelf -lW baseline64' 'interpreter'
evidence baseline/00_appOnly/clientApp 'readelf -d baseline64' 'NEEDED'
absent baseline/00_appOnly/clientApp 'readelf -d baseline64' 'RPATH|RUNPATH|SONAME'
say "Its dynamic symbols: only what it imports (U) and the weak references (w) of the start-up code."
evidence baseline/00_appOnly/clientApp 'nm -D baseline64'
say "The only version it needs is that of the start-up code's __libc_start_main."
evidence baseline/00_appOnly/clientApp 'readelf -V baseline64' 'Name:'
