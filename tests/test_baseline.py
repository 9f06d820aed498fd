"""baseline64: an x86-64 program that links only the system library."""

import pytest

from conftest import built, check_common_build, program_loader, run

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
    assert baseline.exported() == {}
    imports = baseline.imported()
    assert set(imports) == {"__libc_start_main", "__gmon_start__"}
    assert imports["__gmon_start__"].bind == "STB_WEAK"
    # glibc 2.34 and later version the start-up entry GLIBC_2.34.
    assert imports["__libc_start_main"].version == "GLIBC_2.34"
    assert baseline.version_needs() == [("libc.so.6", [("GLIBC_2.34", 0)])]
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
