"""greeter_both_abis: new/libgreet.so defines greet() under both string ABIs."""

import shutil

from exlib import elf, holds, run, scratch_dir, shows

SUBSYSTEM = "abi_releases"
TITLE = "one libgreet.so for callers of both string ABIs"
NEW, OLD = "_Z5greetB5cxx11v", "_Z5greetv"


def check(work, repo):
    base = work / SUBSYSTEM / "string_abi"
    lib = elf(work, f"{SUBSYSTEM}/string_abi/new/libgreet.so")
    if lib is None:
        return [holds(False, "", "new/libgreet.so was not built")]
    exports = lib.exports()
    old_lib = elf(work, f"{SUBSYSTEM}/string_abi/old/libgreet.so")
    findings = [
        holds(NEW in exports, "new/libgreet.so defines greet[abi:cxx11]()",
              "new/libgreet.so no longer defines greet[abi:cxx11]()"),
        holds(OLD in exports, "new/libgreet.so defines greet() for old-ABI callers",
              f"new/libgreet.so defines no {OLD} (greet() of the old ABI) yet"),
        holds(old_lib is not None and old_lib.exports() == [OLD],
              "old/libgreet.so is unchanged", "old/libgreet.so should define greet() alone"),
    ]
    result = run(["./greeter"], base / "new")
    findings.append(holds(result.status == 0 and result.out == "hello from libgreet.so\n",
                          "new/greeter still runs", f"new/greeter: {shows(result, 'new/')}"))
    # The old greeter beside a copy of the new library (its RUNPATH is $ORIGIN).
    mixed = scratch_dir(work, "mixed")
    if (base / "old" / "greeter").is_file():
        shutil.copy(base / "old" / "greeter", mixed / "greeter")
        shutil.copy(base / "new" / "libgreet.so", mixed / "libgreet.so")
    result = run(["./greeter"], mixed)
    findings.append(holds(result.status == 0 and result.out == "hello from libgreet.so\n",
                          "old/greeter runs with new/libgreet.so",
                          f"old/greeter with new/libgreet.so: {shows(result, 'the copy/')}"))
    return findings
