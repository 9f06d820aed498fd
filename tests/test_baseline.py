"""baseline64: an x86-64 program that links only the system library."""

import pytest

from conftest import (built, check_common_build, facts_of, glibc_needs, program_loader,
                      run)

APP_DIR = "baseline/00_appOnly/clientApp"


@pytest.fixture
def baseline(elf):
    return elf(built(f"{APP_DIR}/baseline64"))


def test_build_properties(baseline):
    check_common_build(baseline, 64, "EM_X86_64", program=True)
    assert baseline.interp == program_loader("/lib64/ld-linux-x86-64.so.2")
    assert baseline.needed == ["libc.so.6"]
    assert (baseline.rpath, baseline.runpath, baseline.soname) == (None, None, None)
    assert not baseline.textrel
    # Only what the start-up files bring, for the program's processor: on x86-64 the
    # entry __libc_start_main (glibc 2.34 and later version it GLIBC_2.34) and the weak
    # __gmon_start__, and nothing exported.
    facts = facts_of(baseline)
    assert set(baseline.exported()) == facts["program_exports"]
    imports = {name: (s.bind, s.version) for name, s in baseline.imported().items()}
    assert imports == facts["program_imports"]
    assert baseline.version_needs() == [
        ("libc.so.6", glibc_needs(v for _, v in imports.values() if v))]
    assert "main" in baseline.symtab_by_name()


def test_one_unoptimised_source(baseline):
    # The debug information names the one compilation unit and the options it was built with.
    units = baseline.compile_units()
    assert [name for name, _ in units] == ["00_appOnly/clientApp/main_noshlib.cpp"]
    # The last optimisation option given is the one that counts.
    assert [o for o in units[0][1] if o.startswith("-O")][-1:] == ["-O0"]


@pytest.mark.parametrize("args, status", [
    ([], 1),
    (["a", "b", "c"], 4),
    ([str(i) for i in range(255)], 0),   # 256 words: the low 8 bits are 0
])
def test_exit_status_is_argument_count(args, status):
    result = run(["./baseline64", *args], cwd=built(APP_DIR))
    assert result.returncode == status
    assert result.stdout == "" and result.stderr == ""
