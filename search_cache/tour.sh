# Tour section: the search-cache demonstration.
needs search_cache/Project/sharedLib/libwestro.so.1 search_cache/Project/sharedLib/westro.o \
      search_cache/Project/driverApp/cachedriver.o search_cache/Project/driverApp/cachedriver || return 0

section "Search-cache demonstration (search_cache/)" \
  "A program records a library by its SONAME, whatever file it was linked with; the loader then finds that name through LD_LIBRARY_PATH or the loader's cache, with no path in the program."

evidence search_cache/Project/sharedLib 'readelf -d libwestro.so.1' 'SONAME|NEEDED'
absent search_cache/Project/sharedLib 'readelf -d libwestro.so.1' 'RPATH|RUNPATH|TEXTREL'
evidence search_cache/Project/sharedLib 'nm -D --defined-only libwestro.so.1'
say "westro.o is position-independent: the PC thunk, the GOT, GOT-relative data and printf through the PLT. The thunk sits in a COMDAT group of its own, so copies fold into one (sed squeezes readelf's padding)."
evidence search_cache/Project/sharedLib "readelf -rW westro.o | sed -n '/rel.text/,/^\$/p'"
evidence search_cache/Project/sharedLib "readelf -gW westro.o | sed 's/  */ /g; s/\[ /[/'"
say "cachedriver.o calls the function directly: one PC-relative relocation, and no library named."
evidence search_cache/Project/driverApp "readelf -rW cachedriver.o | sed -n '/rel.text/,/^\$/p'"

say "The driver program, linked from cachedriver.o and the library, needs libwestro.so.1 by name and has no run path."
evidence search_cache/Project/driverApp 'readelf -d cachedriver' 'NEEDED'
absent search_cache/Project/driverApp 'readelf -d cachedriver' 'RPATH|RUNPATH'
show -s 127 search_cache/Project/driverApp './cachedriver'
say "With LD_LIBRARY_PATH it starts; the exit status is twice the argument count, cut to 8 bits."
show -s 2 search_cache/Project/driverApp 'LD_LIBRARY_PATH=../sharedLib ./cachedriver'
show -s 4 search_cache/Project/driverApp 'LD_LIBRARY_PATH=../sharedLib ./cachedriver one'
show -s 0 search_cache/Project/driverApp 'LD_LIBRARY_PATH=../sharedLib ./cachedriver $(seq 127)'

if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  say "The loader's cache: private-cache.sh registers Project/sharedLib in a cache of its own and bind-mounts it over /etc/ld.so.cache, inside a private mount namespace, so the machine's cache stays as it is. The driver then starts from any directory (here search_cache/), with no LD_LIBRARY_PATH. (sed writes the paths below this directory relative to it.)"
  evidence search_cache './private-cache.sh Project/sharedLib ldconfig -p \
  | grep -E "libwestro" | sed "s|$PWD/||"'
  show -s 6 search_cache './private-cache.sh Project/sharedLib Project/driverApp/cachedriver one two'
  evidence -o -s 2 search_cache './private-cache.sh Project/sharedLib \
  env LD_DEBUG=libs Project/driverApp/cachedriver 2>&1 | sed "s|$PWD/||"' \
    'find library=libwestro.*|search cache=.*|trying file=.*libwestro.*'
  say "Outside the namespace the machine's cache does not know the library."
  absent search_cache 'ldconfig -p' 'libwestro'
else
  say "The loader's cache (needs root, so only the commands here): in a private mount namespace, build a cache that also registers Project/sharedLib and mount it over /etc/ld.so.cache; the machine's cache stays as it is."
  put '#   %s\n' \
    'from the top of the checkout:' \
    '  sudo search_cache/private-cache.sh search_cache/Project/sharedLib \' \
    '    search_cache/Project/driverApp/cachedriver' \
    'search_cache/private-cache.sh says, step by step, how it does it; every file' \
    'it makes is a mktemp name, removed on the way out.'
fi
