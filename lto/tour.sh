# Tour section: link-time optimisation, GCC's plugin and the four linkers.
needs lto/01_objects/scale.o lto/01_objects/scale_fat.o lto/02_archives/libscale.a \
      lto/02_archives/app_nolto lto/04_effects/inline_lto lto/04_effects/inline_plain \
      lto/04_effects/ticker_used lto/05_visibility/libshapes_default.so \
      lto/05_visibility/libshapes_hidden.so lto/05_visibility/libshapes_plain.so || return 0

section "Link-time optimisation (lto/)" \
  "With -flto an object holds GCC's intermediate code (GIMPLE), not machine code; the link compiles the whole program through GCC's plugin, which ar and the linker must load. What the link sees whole, it may inline across files and remove."

say "A slim LTO object: .gnu.lto_ sections and an empty .text."
evidence lto 'size -A 01_objects/scale.o' '^\.text|gnu\.lto_(scale|\.opts|\.symtab)'
say "Its own symbol table holds a marker only; nm lists scale through the plugin."
evidence lto 'readelf -sW 01_objects/scale.o' '__gnu_lto_slim'
evidence lto 'nm 01_objects/scale.o'
absent lto 'objdump -d 01_objects/scale.o' '>:'
say "A fat object (-ffat-lto-objects) holds machine code beside the GIMPLE."
evidence lto 'objdump -d --no-show-raw-insn 01_objects/scale_fat.o' '^ |<scale>:'

say "An archive's index lists scale when ar loads the plugin: gcc-ar names it, and Debian's ar finds it in /usr/lib/bfd-plugins."
evidence lto 'nm -s 02_archives/libscale.a' ' in '
evidence lto 'readlink /usr/lib/bfd-plugins/liblto_plugin.so'
say "An ar that finds no plugin says so and indexes the marker only; the link then cannot find scale (the temporary file's name varies)."
show -s 2 -v "the /tmp/cc... name" lto 'make -s broken-ar'
say "The good archive, linked without -flto: gcc hands the linker the plugin anyway, and scale is inlined."
show lto './02_archives/app_nolto'
absent lto 'nm 02_archives/app_nolto' 'scale'

say "LTO inlines across files: the plain program calls scale, the LTO one passes 42 to printf."
evidence lto 'objdump -d --no-show-raw-insn 04_effects/inline_plain' 'call.*<scale>'
evidence lto 'objdump -d --no-show-raw-insn 04_effects/inline_lto' '\$0x2a'
say "on_tick is reached through top-level asm inside an LTO object: LTO removes it, and the link fails (asm in a .S file of its own would keep it)."
show -s 2 -v "the /tmp/cc... name" lto 'make -s broken-asm'
say "__attribute__((used)) keeps it (so does -Wl,--undefined=on_tick with GNU ld and gold)."
show lto './04_effects/ticker_used'
say "-flto without a number of jobs, in a recipe that reaches no jobserver: GCC 12 compiles the LTRANS units one by one, and warns; -flto=auto runs them side by side."
show lto 'make -s serial'

say "A library: what it exports, LTO keeps; once -fvisibility=hidden or a version script says what is not exported, LTO removes the unused."
evidence lto 'nm -D --defined-only 05_visibility/libshapes_default.so' 'shapes_'
absent lto 'nm 05_visibility/libshapes_hidden.so' 'shapes_'
say "Hidden without LTO: local, but still there."
evidence lto 'nm 05_visibility/libshapes_plain.so' 'shapes_'
say "The four linkers with these objects: lto/README.md's table (lto/linkers)."
