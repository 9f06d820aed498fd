"""shapes_caught_hidden: the types' typeinfo exported from a hidden libshapes.so."""

from exlib import elf, holds, run, shows, sources_unchanged

SUBSYSTEM = "cxx_boundaries"
TITLE = "catch and cast across a -fvisibility=hidden library with libc++"
BUILD = ["01_type_identity/llvm64/hidden/catcher", "01_type_identity/gnu64/hidden/catcher"]
SOURCES = ("01_type_identity/catcher.cpp",)

EXPECTED = "caught ShapeError\ndynamic_cast<Square*> ok\n"
# Shape too: shapes_make_square hands a Shape* across the boundary.
TYPEINFO = {"_ZTI10ShapeError": "ShapeError", "_ZTI5Shape": "Shape", "_ZTI6Square": "Square"}
OWN_BUSINESS = "_ZN13shapes_detail4madeE"


def library_findings(work, build):
    library = elf(work, f"{SUBSYSTEM}/01_type_identity/{build}/hidden/libshapes.so")
    if library is None:
        return [holds(False, "", f"01_type_identity/{build}/hidden/libshapes.so was not "
                      "built (make's message above says why)")]
    exports = library.exports()
    missing = [shown for name, shown in TYPEINFO.items() if name not in exports]
    findings = [holds(not missing,
                      f"{build}/hidden/libshapes.so exports the typeinfo of ShapeError, Shape "
                      "and Square",
                      f"{build}/hidden/libshapes.so does not export the typeinfo of "
                      f"{' and '.join(missing)} (nm -D libshapes.so | grep _ZTI)")]
    findings.append(holds(OWN_BUSINESS not in exports,
                          f"{build}/hidden/libshapes.so keeps shapes_detail::made to itself",
                          f"{build}/hidden/libshapes.so exports shapes_detail::made: the "
                          "library exports everything; keep -fvisibility=hidden and export "
                          "the types only"))
    return findings


def check(work, repo):
    findings = [sources_unchanged(work, repo, SUBSYSTEM, SOURCES, "the library")]
    for build in ("llvm64", "gnu64"):
        findings += library_findings(work, build)
    if elf(work, f"{SUBSYSTEM}/01_type_identity/llvm64/hidden/catcher") is None:
        return findings + [holds(False, "", "01_type_identity/llvm64/hidden/catcher was not "
                                 "built")]
    where = work / SUBSYSTEM / "01_type_identity" / "llvm64" / "hidden"
    result = run(["./catcher"], where)
    findings.append(holds(result.status == 0 and result.out == EXPECTED,
                          "./catcher catches ShapeError and casts to Square (llvm64)",
                          "./catcher should print the two lines of the task; "
                          f"{shows(result, '01_type_identity/llvm64/hidden/', EXPECTED)}"))
    return findings
