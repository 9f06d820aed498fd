"""greeter_both_abis: new/libgreet.so defines greet() under both string ABIs."""

import re
import shutil

from exlib import elf, holds, run, scratch_dir, shows

SUBSYSTEM = "abi_releases"
TITLE = "one libgreet.so for callers of both string ABIs"
NEW, OLD = "_Z5greetB5cxx11v", "_Z5greetv"
EXPECTED = "hello from libgreet.so\n"


def addresses(path, names):
    """{name: address} of the given names in a file's dynamic symbol table."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        dynsym = ELFFile(f).get_section_by_name(".dynsym")
        return {s.name: s["st_value"] for s in dynsym.iter_symbols()
                if s.name in names and s["st_shndx"] != "SHN_UNDEF"}


def memory_errors(result):
    """The first error valgrind reports (an invalid read or write), or None."""
    for line in result.err.splitlines():
        text = re.sub(r"^==\d+== ", "", line).strip()
        if text and not text.startswith(("at ", "by ", "Address ")):
            return text
    return None


def check(work, repo):
    base = work / SUBSYSTEM / "string_abi"
    lib = elf(work, f"{SUBSYSTEM}/string_abi/new/libgreet.so")
    if lib is None:
        return [holds(False, "", "new/libgreet.so was not built")]
    exports = lib.exports()
    where = addresses(lib.path, (NEW, OLD))
    if len(where) == 2:
        findings_alias = [holds(
            where[NEW] != where[OLD], "greet() and greet[abi:cxx11]() are two functions",
            f"new/libgreet.so exports {OLD} at the address of {NEW} ({where[NEW]:#x}): one "
            "function under two names, which hands an old-ABI caller a std::string of the "
            "new ABI; greet() needs code compiled with -D_GLIBCXX_USE_CXX11_ABI=0")]
    else:
        findings_alias = []
    old_lib = elf(work, f"{SUBSYSTEM}/string_abi/old/libgreet.so")
    findings = [
        holds(NEW in exports, "new/libgreet.so defines greet[abi:cxx11]()",
              "new/libgreet.so no longer defines greet[abi:cxx11]()"),
        holds(OLD in exports, "new/libgreet.so defines greet() for old-ABI callers",
              f"new/libgreet.so defines no {OLD} (greet() of the old ABI) yet"),
        *findings_alias,
        holds(old_lib is not None and old_lib.exports() == [OLD],
              "old/libgreet.so is unchanged", "old/libgreet.so should define greet() alone"),
    ]
    result = run(["./greeter"], base / "new")
    findings.append(holds(result.status == 0 and result.out == EXPECTED,
                          "new/greeter still runs",
                          f"new/greeter: {shows(result, 'new/', EXPECTED)}"))
    # The old greeter beside a copy of the new library (its RUNPATH is $ORIGIN).
    mixed = scratch_dir(work, "mixed")
    if (base / "old" / "greeter").is_file():
        shutil.copy(base / "old" / "greeter", mixed / "greeter")
        shutil.copy(base / "new" / "libgreet.so", mixed / "libgreet.so")
    # Under valgrind where it is installed: a string of the wrong ABI may print the right
    # line and still read and write past the memory it owns.
    checker = ["valgrind", "-q", "--error-exitcode=99"] if shutil.which("valgrind") else []
    result = run(checker + ["./greeter"], mixed)
    errors = memory_errors(result) if checker and result.status == 99 else None
    findings.append(holds(result.status == 0 and result.out == EXPECTED and not errors,
                          "old/greeter runs with new/libgreet.so" +
                          (", with no memory error under valgrind" if checker else ""),
                          "old/greeter with new/libgreet.so: " +
                          (f"valgrind finds: {errors}" if errors else
                           shows(result, 'the copy/', EXPECTED))))
    return findings
