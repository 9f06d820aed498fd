# Tour section: the static link: archives, order, weak, common and COMDAT definitions.
needs static_linking/01_archives/grouped static_linking/01_archives/grouped.map \
      static_linking/02_unextracted/app static_linking/03_weak_common/common \
      static_linking/04_comdat/app static_linking/05_gc_icf/icf || return 0

section "The static link (static_linking/)" \
  "The link editor reads its command line once, left to right: an archive is searched where it stands, and a member is taken only for a name still undefined there."

S=static_linking
say "main.o needs alpha (libalpha.a), alpha needs beta (libbeta.a), beta needs alpha_base, back in libalpha.a. Named once each, in order, GNU ld has passed libalpha.a already (make ends with status 2):"
evidence -s 2 $S/01_archives 'make -s once 2>&1 | fold -sw 76'
say "A group is searched until nothing new is taken; the map says which member came in for which reference."
show $S/01_archives './grouped'
evidence $S/01_archives "make -n -B grouped | grep -o 'main.o.*end-group'"
evidence $S/01_archives "grep -A4 '^Archive member included' grouped.map"
say "--whole-archive takes every member, unused.o too (nothing refers to it; its constructor prints):"
evidence $S/01_archives './whole' '^unused.o is linked in$'
evidence $S/01_archives 'nm whole' ' T unused$'
absent $S/01_archives 'nm grouped' ' unused$'

say "main.o and the member extra.o both define origin. Nothing needs extra.o, so it is never taken, and no error arises:"
show $S/02_unextracted './app'
say "main-extra.o also calls extra(): extra.o is taken for it, and brings its origin along (make ends with status 2):"
evidence -s 2 $S/02_unextracted 'make -s pulled 2>&1 | fold -sw 76'

say "A weak definition gives way to a strong one; but a weak definition defines the name, so the strong one in an archive is never taken."
show $S/03_weak_common './weak_strong; ./weak_archive'
say "Compiled with -fcommon, int counter; is a common symbol (C), and two merge into one:"
evidence $S/03_weak_common 'nm counter_one.o counter_two.o' 'counter'
show $S/03_weak_common './common'

say "An inline function and a template instance: a copy in each object, each in a COMDAT group; the program keeps one."
evidence $S/04_comdat "readelf -g a.o | grep -o 'COMDAT.*]'"
evidence $S/04_comdat 'nm -C a.o b.o app' 'twice|square'

say "-ffunction-sections and --gc-sections drop what nothing reaches; --icf=all (lld here; GNU ld has none) folds identical code:"
evidence $S/05_gc_icf 'nm kept gc icf' ':$| T (unused|add_one|increment)$'
show $S/05_gc_icf './icf'
