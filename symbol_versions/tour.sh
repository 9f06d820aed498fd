# Tour section: versioned-symbol clients and the four stages of libsimple.so.
needs symbol_versions/introductoryDemo/00_original_version/firstDemoApp/client_v1_0 \
      symbol_versions/introductoryDemo/01_oneMinorVersionAhead/newerApp/client_v1_1 \
      symbol_versions/versioningDemos/02_abiFunctionBehaviorChanged/ver2PeerApp/client_v2 \
      symbol_versions/versioningDemos/03_abiFunctionSignatureChanged/ver3PeerApp/client_v3 \
      symbol_versions/versioningDemos/03_abiFunctionSignatureChanged/sharedLib/libsimple.so || return 0

SV=symbol_versions
S1=$SV/introductoryDemo/00_original_version
S2=$SV/introductoryDemo/01_oneMinorVersionAhead
S3=$SV/versioningDemos/02_abiFunctionBehaviorChanged
S4=$SV/versioningDemos/03_abiFunctionSignatureChanged

section "Versioned-symbol clients ($SV/)" \
  "A program records the version node of every function it imports; the loader binds each call to exactly that version, whatever newer ones the library also defines."

say "Each client runs from its own directory against its own stage of libsimple.so. The library's functions say which version ran; the exit status is the sum."
show -s 3 $S1/firstDemoApp './client_v1_0'
show -s 7 $S2/newerApp './client_v1_1'
show -s 16 $S3/ver2PeerApp './client_v2'
say "client_v3 calls the newest first_function, LIBSIMPLE_3.0, which takes a second argument and returns 1000 times as much (100000). The program divides that result by 1000 before it adds: 100 + 2 + 4 = 106."
show -s 106 $S4/ver3PeerApp './client_v3'

say "The library of the last stage keeps every older node: the old first_function versions stay under a single @, the default (@@) is LIBSIMPLE_3.0."
evidence $S4/sharedLib 'readelf -V libsimple.so' 'Rev:|Parent'
evidence $S4/sharedLib 'nm -D --defined-only libsimple.so' '_function'
say "What a client records: NEEDED libsimple.so, the RPATH ../sharedLib (no RUNPATH), and the nodes it requires, newest first."
evidence $S3/ver2PeerApp 'readelf -d client_v2' 'NEEDED|RPATH'
absent $S3/ver2PeerApp 'readelf -d client_v2' 'RUNPATH'
evidence $S3/ver2PeerApp 'readelf -V client_v2' 'File:|Name:'
evidence $S3/ver2PeerApp 'nm -D --undefined-only client_v2' '_function'

say "../sharedLib is resolved against the working directory. Started from ver3PeerApp, the old clients meet the stage-4 library and still call the versions they were linked against."
show -s 3 $S4/ver3PeerApp '../../../introductoryDemo/00_original_version/firstDemoApp/client_v1_0'
show -s 16 $S4/ver3PeerApp '../../02_abiFunctionBehaviorChanged/ver2PeerApp/client_v2'
say "LD_DEBUG=bindings reports each binding; grep -o keeps the library, the symbol and the version of those the client asked for:"
evidence -o -s 16 $S4/ver3PeerApp 'LD_DEBUG=bindings ../../02_abiFunctionBehaviorChanged/ver2PeerApp/client_v2 \
  2>&1' "\S+ \[0\]: normal symbol \`(first|second|fourth)_function.*"
say "The other way round fails at load: the first-release library has no LIBSIMPLE_1.1."
show -s 1 $S1/firstDemoApp '../../01_oneMinorVersionAhead/newerApp/client_v1_1'
