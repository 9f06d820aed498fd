# Tour section: the Windows module registration driver.
section "Module registration driver (windows_registration/)" \
  "A Windows program loads the DLL named on its command line with LoadLibraryA, finds DllRegisterServer (or, given any further argument, DllUnregisterServer) with GetProcAddress, calls it, and frees the DLL with FreeLibrary."

say "regdrive.exe is a PE32 console program for i386 from the mingw-w64 cross compiler: preferred base 0x400000 with a relocation table, dynamic base, NX compatible, terminal-server aware, Windows 5.1 required."
evidence windows_registration 'objdump -p regdrive.exe' \
  'file format|^ImageBase|OSystemVersion|SubsystemVersion|^Subsystem|DllCharacteristics|DYNAMIC_BASE|NX_COMPAT|TERMINAL_SERVICE_AWARE|Base Relocation Directory'
say "Its own calls: LoadLibraryA, GetProcAddress and FreeLibrary from KERNEL32.dll, printf from the C run-time DLL (the rest is start-up code)."
evidence windows_registration 'objdump -p regdrive.exe' \
  'DLL Name|LoadLibraryA|GetProcAddress|FreeLibrary|[0-9] +printf$'
say "It exports nothing (the export directory is empty) and embeds one manifest, resource type 24, id 1, language 1033 (9, 1):"
evidence windows_registration 'objdump -p regdrive.exe' 'Export Directory'
evidence windows_registration 'i686-w64-mingw32-windres regdrive.exe' \
  '^LANGUAGE|^1 24|requestedExecutionLevel'
say "The companion DLLs export the entry points under plain names (a .def file); register_only.dll has no DllUnregisterServer."
evidence windows_registration 'objdump -p sample_component.dll' '^\s*\[ *[0-9]+\] Dll'
evidence windows_registration 'objdump -p register_only.dll' '^\s*\[ *[0-9]+\] Dll'

# A Wine prefix for this tour only, outside the checkout, removed at the end.
wr_tmp=$(mktemp -d /tmp/regdrive-tour.XXXXXX)
export WINEPREFIX=$wr_tmp/prefix
trap 'tools/winerun stop; rm -rf "$wr_tmp"' EXIT
say "Under Wine. tools/winerun sets the environment below, creates a prefix for this tour (about half a minute) with one wineserver, and runs each program as 'wine PROGRAM ARGS' under a timeout."
show . 'tools/winerun env'
show . 'tools/winerun boot'

say "A library name alone registers; the companion says when it is loaded, what ran, and that FreeLibrary unloaded it."
show windows_registration '../tools/winerun run regdrive.exe sample_component.dll'
say "Any further argument, whatever its text, unregisters."
show windows_registration '../tools/winerun run regdrive.exe sample_component.dll /u'
say "A missing entry point: the message ends without a line break (the DLL's next line continues it), the DLL is freed, and main returns -1, which reaches Linux as 255."
show windows_registration '../tools/winerun run regdrive.exe register_only.dll /u'
say "A failure status from the entry point is not looked at: exit code 0, and regdrive prints nothing."
show windows_registration '../tools/winerun run regdrive.exe failing_component.dll'
say "A name that cannot be loaded is echoed unchanged; with no argument at all, a usage line."
show windows_registration '../tools/winerun run regdrive.exe "no such %s.dll"'
show windows_registration '../tools/winerun run regdrive.exe'

tools/winerun stop
rm -rf "$wr_tmp"
trap - EXIT
unset WINEPREFIX wr_tmp
