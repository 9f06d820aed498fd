"""The planted-fault table: faults of the kinds a developer makes in the newest lessons (a
figure or a name changed in a page, a chart's labels swapped, a tour step showing another
file, a flag dropped from a Makefile, a check that stops deciding), each with the test that
must fail once it is planted. tools/plant-faults plants them one at a time in a copy of
the checkout and reports which the suite caught (docs/testing.md). Not a test module:
pytest collects test_*.py only.

Not a row: `app` linked without -flto (lto/Makefile). Its objects are slim LTO objects, and
gcc hands the linker the plugin at every link, so the flag changes nothing in the file:
`app` and `app_nolto` are the same bytes, and no test can read the flag's effect.

A row: (file, [(old text, planted text), ...] applied in order, each old text found exactly
once, the test that must fail (a pytest node, from the top of the checkout), the make goals
to run first (`make -C LESSON GOAL...`, for a Makefile's fault) or None).
"""

FIGURES = "tests/test_quoted_figures.py"

FAULTS = [
    # dynamic_cost: figures of the README and of measured.md, the ratio in words, a chart
    ("dynamic_cost/README.md", [("a `.relr.dyn` of 6,368;", "a `.relr.dyn` of 3,686;")],
     f"{FIGURES}::test_the_relr_figures_of_the_readme_are_the_built_files_sections", None),
    ("dynamic_cost/measured.md", [("| RELR | .relr.dyn | 6,368 |", "| RELR | .relr.dyn | 3,686 |")],
     f"{FIGURES}::test_measured_md_is_the_recorded_measurement_written_out", None),
    ("dynamic_cost/README.md", [("SysV hash needs about twice", "SysV hash needs about half")],
     f"{FIGURES}::test_ratios_said_in_words_are_the_measured_ones", None),
    ("dynamic_cost/ladder.svg", [(">C, static</text>", ">@swap@</text>"),
                                 (">C, static-pie</text>", ">C, static</text>"),
                                 (">@swap@</text>", ">C, static-pie</text>")],
     f"{FIGURES}::test_each_chart_bar_carries_its_own_case_s_label_and_figure", None),
    ("dynamic_cost/README.md", [("#   1,997 more with -z now", "#   1,979 more with -z now")],
     f"{FIGURES}::test_the_try_it_notes_and_the_release_table_give_the_recorded_figures",
     None),
    ("dynamic_cost/README.md", [("instructions to exit | 18,665 |",
                                 "instructions to exit | 18,656 |")],
     f"{FIGURES}::test_the_try_it_notes_and_the_release_table_give_the_recorded_figures",
     None),
    # windows_imports: an ordinal in the Debian 13 listing and in the file table, the
    # delay-load exception, the tour's movable.dll step, movable.dll's relocations
    ("windows_imports/README.md", [("000071fc      7  <none> <none>",
                                    "000071fc      8  <none> <none>")],
     f"{FIGURES}::test_both_import_listings_give_greet_dll_s_ordinal_and_hints", None),
    ("windows_imports/README.md", [("(`greet_secret`, 7, `NONAME`)", "(`greet_secret`, 8, `NONAME`)")],
     f"{FIGURES}::test_the_file_table_names_greet_dll_s_ordinals", None),
    ("windows_imports/README.md", [("raises the exception 0xC06D007E",
                                    "raises the exception 0xC06D007F")],
     f"{FIGURES}::test_the_delay_load_exception_code_is_the_status_the_listing_shows", None),
    ("windows_imports/tour.sh", [("'i686-w64-mingw32-objdump -p movable.dll'",
                                  "'i686-w64-mingw32-objdump -p greet.dll'")],
     f"{FIGURES}::test_the_tour_s_movable_step_reads_movable_dll_at_the_base_it_names", None),
    ("windows_imports/Makefile", [("-Wl,--enable-reloc-section movable.o",
                                   "-Wl,--disable-reloc-section movable.o")],
     f"{FIGURES}::test_the_tour_s_movable_step_reads_movable_dll_at_the_base_it_names",
     ["-C", "windows_imports", "movable.dll"]),
    # link_errors: the option case 09's prose quotes, the .lbss threshold
    ("link_errors/README.md", [('PIE object; recompile with -fPIE"', 'PIE object; recompile with -fPIC"')],
     f"{FIGURES}::test_a_case_s_prose_quotes_only_messages_the_linkers_print[09_recompile_fpie]",
     None),
    ("link_errors/README.md", [("objects larger than 64 KiB go to", "objects larger than 2 GiB go to")],
     f"{FIGURES}::test_the_medium_model_s_large_data_threshold_is_the_one_the_readme_gives",
     None),
    # lto: the tables' rows, the tour's "used" step, the partition flag, app's -flto
    ("lto/README.md", [("| the interface | kept, local |", "| the interface | removed |")],
     f"{FIGURES}::test_the_visibility_table_is_what_each_library_holds", None),
    ("lto/README.md", [("with `-Wl,--undefined=on_tick` (section 4)",
                        "with `-Wl,--export-dynamic` (section 4)")],
     f"{FIGURES}::test_the_linker_cases_table_gives_the_options_each_case_links_with", None),
    ("lto/tour.sh", [("show lto './04_effects/ticker_used'", "show lto './04_effects/ticker_plain'")],
     f"{FIGURES}::test_the_tour_s_used_step_shows_the_program_the_attribute_kept", None),
    ("lto/Makefile", [("PARTS := -flto-partition=max", "PARTS :=")],
     f"{FIGURES}::test_parts_auto_is_cut_into_several_units",
     ["-C", "lto", "04_effects/parts_auto"]),
    # exercises: a check that stops deciding from the files
    ("lto/exercises/lto_keep_on_tick/check.py", [("        objects and not plain,",
                                                  "        objects is not None,")],
     "tests/test_lto.py::test_exercise_check_judges_the_program_not_the_words[tick-plain-object]",
     None),
    ("link_errors/exercises/pie_vendor_archive/check.py",
     [("findings.append(holds(not vendor.text_relocations(),",
       "findings.append(holds(True or not vendor.text_relocations(),"),
      ("findings.append(holds(not models,", "findings.append(holds(True or not models,")],
     "tests/test_link_errors_exercises.py::test_attempt[pie_vendor_archive-large-model-pie]",
     None),
    ("link_errors/exercises/small_model_reach/check.py",
     [("holds(count is not None and count[1]", "holds(True or count is not None and count[1]")],
     "tests/test_link_errors_exercises.py::test_attempt[small_model_reach-count-local-of-main]",
     None),
    ("dynamic_cost/exercises/widgets_bound_at_link/check.py",
     [("    findings.append(holds(not copies,", "    findings.append(holds(True or not copies,")],
     "tests/test_dynamic_cost.py::test_exercise_check_reads_where_the_names_come_from"
     "[objects-in-the-program]", None),
    ("windows_imports/exercises/delay_greet/check.py", [("    if why:\n", "    if False:\n")],
     "tests/test_windows_imports.py::test_exercise_says_when_importer_was_not_run[no-prefix]",
     None),
    # ratios said in the dynamic_cost README, a status in windows_imports'
    ("dynamic_cost/README.md", [("against `-z lazy`: 9.8 times", "against `-z lazy`: 8.9 times")],
     f"{FIGURES}::test_the_ratios_of_instructions_and_times_are_the_recorded_ones", None),
    ("dynamic_cost/README.md", [("RELA against RELR: 1.8 times, 1.14)",
                                 "RELA against RELR: 1.8 times, 1.41)")],
     f"{FIGURES}::test_the_ratios_of_instructions_and_times_are_the_recorded_ones", None),
    ("windows_imports/README.md", [("(`STATUS_DLL_NOT_FOUND`, 53 in 8 bits)",
                                    "(`STATUS_DLL_NOT_FOUND`, 35 in 8 bits)")],
     f"{FIGURES}::test_the_delay_load_exception_code_is_the_status_the_listing_shows", None),
]
