# Tour section: a Windows program linked against DLLs through import libraries.
# The DLLs that steps below move aside (NAME.away) for a run without them: put back first
# when an interrupted tour left them there, and on any exit of this one.
AWAY=(windows_imports/late.dll windows_imports/greet.dll
      windows_imports/search/app/planted.dll)
away_back "${AWAY[@]}"
needs windows_imports/importer.exe windows_imports/greet.dll windows_imports/farewell.dll \
      windows_imports/late.dll windows_imports/movable.dll \
      windows_imports/search/app/plant.exe windows_imports/search/app/planted.dll \
      windows_imports/search/onpath/plugin.dll windows_imports/search/dlldir/plugin.dll \
      -t wine -t wineserver -t i686-w64-mingw32-objdump || return 0

section "Linking against a DLL (windows_imports/)" \
  "A program linked against a DLL's import library names the DLL and each function in its import table; the loader finds the DLL (the program's directory first), moves it where its base is taken, and fills the import address table (IAT) the calls go through. A delay-loaded DLL is loaded at the first call instead."

say "greet.dll exports two functions by name, one by ordinal 7 only (no name), and greet_wave, a forwarder: the loader resolves it in farewell.dll."
evidence windows_imports 'i686-w64-mingw32-objdump -p greet.dll' \
  'Ordinal Base|\+base|^\s+\[ *[0-9]+\] greet_'
say "importer.exe's import table: each DLL by name, then a hint and a name per function, or the ordinal alone. farewell.dll is not named, nor late.dll, which is delay-loaded."
evidence windows_imports 'i686-w64-mingw32-objdump -p importer.exe' \
  'DLL Name|greet_|<none>|movable_text'
say "Declared __declspec(dllimport), a call reads the function's IAT slot, __imp__greet_hello (the C name gains an underscore on i386); declared plainly, it calls greet_plain, a stub from the import library that jumps through the slot."
evidence windows_imports 'i686-w64-mingw32-objdump -dr importer.o' \
  'dir32\s+__imp__greet_hello|DISP32\s+_greet_plain'
evidence windows_imports \
  "i686-w64-mingw32-objdump -d importer.exe | grep -A1 '<_greet_plain>:'"
say "Without the import library the link fails: the dllimport calls want the __imp_ pointers, the plain one the stub (the import library defines both)."
evidence -s 2 -o windows_imports 'make missing-implib 2>&1' 'undefined reference.*'

say "movable.dll is linked for 0x400000, importer.exe's own base, with a base-relocation table: the loader must move it, and adds the distance to each place listed (movable_text, a pointer, among them)."
evidence windows_imports 'i686-w64-mingw32-objdump -p movable.dll' \
  '^ImageBase|DYNAMIC_BASE|Export RVA|Base Relocation Directory'

# The Wine prefix of the Windows registration section (made there, or here when this
# section runs alone); planted.dll, copied into its system directory below, goes again.
wine_prefix_lock drive_c/windows/system32/planted.dll

say "Under Wine, through tools/winerun (see the Windows registration section)."
wine_prefix_start
setenv WINEPREFIX "$WINEPREFIX"

say "One run: the calls through the IAT slot and the stub, the import by ordinal, the forwarder (greet_wave's slot points into farewell.dll), movable.dll moved and its pointer fixed, and late.dll loaded by the first call to late_hello."
show windows_imports '../tools/winerun run importer.exe'
say "Without late.dll the program runs until that first call; the delay-load helper then raises 0xC06D007E, which nobody handles: status 126 (0x7E)."
show -s 126 windows_imports '(mv late.dll late.dll.away; \
  ../tools/winerun run importer.exe 2>/dev/null | tail -n 3; \
  s=${PIPESTATUS[0]}; mv late.dll.away late.dll; exit $s)'
say "Without greet.dll the loader stops before main, status 0xC0000135 (53 in 8 bits); Wine's module channel names the DLL and the program."
evidence -s 53 -o windows_imports '(mv greet.dll greet.dll.away; \
  eval "$(../tools/winerun env)"; WINEDEBUG=err+module wine importer.exe; \
  s=$?; mv greet.dll.away greet.dll; exit $s) 2>&1' \
  'Library greet\.dll \(which is needed by|importer\.exe"\) not found'

say "The search order: planted.dll lies beside plant.exe, in the system directory and in onpath, on Wine's PATH (WINEPATH): the program's directory wins. plugin.dll lies in onpath and dlldir: PATH finds it, SetDllDirectoryA puts dlldir before PATH, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS leaves PATH out, AddDllDirectory adds dlldir to it."
show windows_imports/search 'cp app/planted.dll "$WINEPREFIX/drive_c/windows/system32/"'
show windows_imports/search/app "WINEPATH='..\\onpath' ../../../tools/winerun run plant.exe"
say "Without the copy beside the program, the system directory's is taken."
show windows_imports/search/app "(mv planted.dll planted.dll.away; \\
  WINEPATH='..\\onpath' ../../../tools/winerun run plant.exe | head -n 1; \\
  mv planted.dll.away planted.dll)"
show windows_imports/search 'rm "$WINEPREFIX/drive_c/windows/system32/planted.dll"'

wine_prefix_unlock
