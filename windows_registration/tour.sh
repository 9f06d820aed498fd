# Tour section: the Windows module registration driver.
needs windows_registration/regdrive.exe windows_registration/sample_component.dll \
      windows_registration/register_only.dll windows_registration/failing_component.dll \
      -t wine -t wineserver -t i686-w64-mingw32-windres || return 0

section "Module registration driver (windows_registration/)" \
  "A Windows program loads the DLL named on its command line with LoadLibraryA, finds DllRegisterServer (or, given any further argument, DllUnregisterServer) with GetProcAddress, calls it, and frees the DLL with FreeLibrary."

say "regdrive.exe is a PE32 console program for i386 from the mingw-w64 cross compiler: preferred base 0x400000 with a relocation table, dynamic base, NX compatible, terminal-server aware, Windows 5.1 required."
evidence windows_registration 'objdump -p regdrive.exe' \
  'file format|^ImageBase|OSystemVersion|SubsystemVersion|^Subsystem|DllCharacteristics|DYNAMIC_BASE|NX_COMPAT|TERMINAL_SERVICE_AWARE|Base Relocation Directory'
say "Its own calls: LoadLibraryA, GetProcAddress and FreeLibrary from KERNEL32.dll, printf from the C run-time DLL (the rest is start-up code)."
evidence windows_registration 'objdump -p regdrive.exe' \
  'DLL Name|LoadLibraryA|GetProcAddress|FreeLibrary|[[:space:]]printf$'
say "It exports nothing (the export directory is empty) and embeds one manifest, resource type 24, id 1, language 1033 (9, 1):"
evidence -o windows_registration 'objdump -p regdrive.exe' 'Entry 0 .*Export Directory'
evidence -o windows_registration 'i686-w64-mingw32-windres regdrive.exe' \
  '^LANGUAGE.*|^1 24.*|<requestedExecutionLevel[^>]*>'
say "The companion DLLs export the entry points under plain names (a .def file); register_only.dll has no DllUnregisterServer."
evidence windows_registration 'objdump -p sample_component.dll' 'DllRegisterServer|DllUnregisterServer'
evidence windows_registration 'objdump -p register_only.dll' 'DllRegisterServer|DllUnregisterServer'

wine_prefix_lock

say "Under Wine. tools/winerun sets the environment below and runs each program as 'wine PROGRAM ARGS' under a timeout; the tour keeps its Wine prefix in $WINE_CACHE, so only the first run spends half a minute creating it."
wine_prefix_start
setenv WINEPREFIX "$WINEPREFIX"
show windows_registration '../tools/winerun env'

say "A library name alone registers; the companion says when it is loaded, what ran, and that FreeLibrary unloaded it."
show windows_registration '../tools/winerun run regdrive.exe sample_component.dll'
say "Any further argument, whatever its text, unregisters."
show windows_registration '../tools/winerun run regdrive.exe sample_component.dll /u'
say "A missing entry point: the message ends without a line break (the DLL's next line continues it), the DLL is freed, and main returns -1, which reaches Linux as 255."
show -s 255 windows_registration '../tools/winerun run regdrive.exe register_only.dll /u'
say "A failure status from the entry point is not looked at: exit code 0, and regdrive prints nothing."
show windows_registration '../tools/winerun run regdrive.exe failing_component.dll'
say "A name that cannot be loaded is echoed unchanged; with no argument at all, a usage line."
show -s 255 windows_registration '../tools/winerun run regdrive.exe "no such %s.dll"'
show -s 255 windows_registration '../tools/winerun run regdrive.exe'

wine_prefix_unlock
