"""symbol_versions: four clients bound to the version nodes of four stages of libsimple.so."""

import subprocess
from dataclasses import dataclass

import pytest

from conftest import (FIXTURE_WARNINGS, built, check_common_build, copy_tree, facts_of,
                      glibc_needs, program_loader, run, target_compiler)

TOP = "symbol_versions"


@dataclass(frozen=True)
class Client:
    name: str
    scenario: str      # the scenario directory below symbol_versions/
    app: str           # the client's own directory in it
    stage: int         # the stage of libsimple.so it is linked against
    bindings: dict     # imported function -> version node
    needs: list        # nodes of libsimple.so it requires, in file order
    locals: set        # the int locals of main

    @property
    def dir(self):
        return f"{TOP}/{self.scenario}/{self.app}"

    @property
    def path(self):
        return f"{self.dir}/{self.name}"


V10 = Client("client_v1_0", "introductoryDemo/00_original_version", "firstDemoApp", 1,
             {"first_function": "LIBSIMPLE_1.0", "second_function": "LIBSIMPLE_1.0"},
             ["LIBSIMPLE_1.0"], {"nFirst", "nSecond", "nRetValue"})
V11 = Client("client_v1_1", "introductoryDemo/01_oneMinorVersionAhead", "newerApp", 2,
             {"first_function": "LIBSIMPLE_1.0", "second_function": "LIBSIMPLE_1.0",
              "fourth_function": "LIBSIMPLE_1.1"},
             ["LIBSIMPLE_1.1", "LIBSIMPLE_1.0"], {"nFirst", "nSecond", "nFourth", "nRetValue"})
V2 = Client("client_v2", "versioningDemos/02_abiFunctionBehaviorChanged", "ver2PeerApp", 3,
            {"first_function": "LIBSIMPLE_2.0", "second_function": "LIBSIMPLE_1.0",
             "fourth_function": "LIBSIMPLE_1.1"},
            ["LIBSIMPLE_2.0", "LIBSIMPLE_1.1", "LIBSIMPLE_1.0"],
            {"nFirst", "nSecond", "nFourth", "nRetValue"})
V3 = Client("client_v3", "versioningDemos/03_abiFunctionSignatureChanged", "ver3PeerApp", 4,
            {"first_function": "LIBSIMPLE_3.0", "second_function": "LIBSIMPLE_1.0",
             "fourth_function": "LIBSIMPLE_1.1"},
            ["LIBSIMPLE_3.0", "LIBSIMPLE_1.1", "LIBSIMPLE_1.0"],
            {"nFirst", "nSecond", "nFourth", "nRetValue"})
CLIENTS = [V10, V11, V2, V3]
BY_STAGE = {c.stage: c for c in CLIENTS}


def stage_lib(stage):
    """The libsimple.so of a stage, built in its scenario's sharedLib/."""
    return built(f"{TOP}/{BY_STAGE[stage].scenario}/sharedLib/libsimple.so")


# What each versioned function of the built library prints when it runs.
F10 = "first_function@LIBSIMPLE_1.0(1) = 1\n"
F20 = "first_function@LIBSIMPLE_2.0(1) = 10\n"
F30 = "first_function@LIBSIMPLE_3.0(1, 1000) = 100000\n"
S10 = "second_function@LIBSIMPLE_1.0(2) = 2\n"
R11 = "fourth_function@LIBSIMPLE_1.1(4) = 4\n"
LINE2 = "first(1) + second(2) = {}\n"
LINE3 = "first(1) + second(2) + fourth(4) = {}\n"

OWN_RUN = {
    "client_v1_0": (F10 + S10 + LINE2.format(3), 3),
    "client_v1_1": (F10 + S10 + R11 + LINE3.format(7), 7),
    "client_v2": (F20 + S10 + R11 + LINE3.format(16), 16),
    "client_v3": (F30 + S10 + R11 + LINE3.format(106), 106),
}


# ---------------------------------------------------------------------------------------
# Properties of the built files


def main_locals(e):
    """Names of the variables that the debug information gives main."""
    for cu in e.elf.get_dwarf_info().iter_CUs():
        for die in cu.iter_DIEs():
            name = die.attributes.get("DW_AT_name")
            if die.tag == "DW_TAG_subprogram" and name and name.value == b"main":
                return {c.attributes["DW_AT_name"].value.decode()
                        for c in die.iter_children() if c.tag == "DW_TAG_variable"}
    return set()


def optimisation_levels(e):
    """The -O options recorded in each compilation unit's DW_AT_producer."""
    return {o for _, options in e.compile_units() for o in options if o.startswith("-O")}


@pytest.mark.parametrize("client", CLIENTS, ids=lambda c: c.name)
def test_client_build_properties(elf, client):
    e = elf(built(client.path))
    check_common_build(e, 32, "EM_386", program=True)
    assert e.interp == program_loader("/lib/ld-linux.so.2")
    assert not e.textrel
    assert e.needed == ["libsimple.so", "libc.so.6"]
    assert (e.rpath, e.runpath, e.soname) == ("../sharedLib", None, None)
    # Nothing of its own is exported; what the start-up code exports (i386: _IO_stdin_used)
    # is generic.
    assert set(e.exported()) <= facts_of(e)["program_exports"]
    assert main_locals(e) == client.locals
    assert optimisation_levels(e) == {"-O0"}


@pytest.mark.parametrize("client", CLIENTS, ids=lambda c: c.name)
def test_client_version_bindings(elf, client):
    e = elf(built(client.path))
    # printf at the processor's version of it (i386: GLIBC_2.0), and what the start-up files
    # import (i386: __libc_start_main, which glibc 2.34 and later version GLIBC_2.34, and
    # the unversioned __gmon_start__).
    facts = facts_of(e)
    startup = {**facts["program_imports"], **facts["imports_from_libraries"]}
    printf = facts["glibc"]["printf"]
    # Newest node first within libsimple.so; no need is weak (flags 0).
    assert e.version_needs() == [
        ("libsimple.so", [(node, 0) for node in client.needs]),
        ("libc.so.6", glibc_needs([printf] + [v for _, v in startup.values() if v])),
    ]
    imports = {name: (s.version, s.hidden_version) for name, s in e.imported().items()}
    expected = {name: (node, False) for name, node in client.bindings.items()}
    expected.update({"printf": (printf, False)})
    expected.update({name: (version, False) for name, (_, version) in startup.items()})
    assert imports == expected
    # Every call into libsimple.so goes through the PLT, bound lazily at its first call.
    slots = {r.symbol for r in e.relocations(facts["rel_plt"])
             if r.type == facts["JUMP_SLOT"]}
    assert set(client.bindings) <= slots


# The exported functions of each stage: (name, node, default version?).
STAGE_EXPORTS = {
    1: {("first_function", "LIBSIMPLE_1.0", True), ("second_function", "LIBSIMPLE_1.0", True)},
    2: {("first_function", "LIBSIMPLE_1.0", True), ("second_function", "LIBSIMPLE_1.0", True),
        ("fourth_function", "LIBSIMPLE_1.1", True)},
    3: {("first_function", "LIBSIMPLE_1.0", False), ("first_function", "LIBSIMPLE_2.0", True),
        ("second_function", "LIBSIMPLE_1.0", True), ("fourth_function", "LIBSIMPLE_1.1", True)},
    4: {("first_function", "LIBSIMPLE_1.0", False), ("first_function", "LIBSIMPLE_2.0", False),
        ("first_function", "LIBSIMPLE_3.0", True), ("second_function", "LIBSIMPLE_1.0", True),
        ("fourth_function", "LIBSIMPLE_1.1", True)},
}
NODES = ["LIBSIMPLE_1.0", "LIBSIMPLE_1.1", "LIBSIMPLE_2.0", "LIBSIMPLE_3.0"]


@pytest.mark.parametrize("stage", [1, 2, 3, 4])
def test_stage_library_versions(elf, stage):
    e = elf(stage_lib(stage))
    check_common_build(e, 32, "EM_386", program=False)
    assert e.type == "ET_DYN" and not e.textrel
    assert e.soname == "libsimple.so"
    assert e.needed == ["libc.so.6"]
    # The base definition (flag VER_FLG_BASE), then one node per stage so far, each newer
    # node naming the one before it as parent.
    nodes = NODES[:stage]
    assert e.version_defs() == [("libsimple.so", 1, [])] + [
        (node, 0, [nodes[i - 1]] if i else []) for i, node in enumerate(nodes)]
    functions = {(s.name, s.version, not s.hidden_version) for s in e.dynsyms()
                 if s.defined and s.type == "STT_FUNC"}
    assert functions == STAGE_EXPORTS[stage]


# ---------------------------------------------------------------------------------------
# Runs


@pytest.mark.parametrize("client", CLIENTS, ids=lambda c: c.name)
def test_run_from_own_directory(client):
    result = run([f"./{client.name}", "any", "arguments"], cwd=built(client.dir))
    stdout, status = OWN_RUN[client.name]
    assert (result.stdout, result.stderr, result.returncode) == (stdout, "", status)


@pytest.fixture
def v10_tree(tmp_path):
    """A copy of client_v1_0's scenario with one more directory, elsewhere/, beside
    firstDemoApp/ and sharedLib/."""
    tree = copy_tree(built(f"{TOP}/{V10.scenario}"), tmp_path / "scenario")
    (tree / "elsewhere").mkdir()
    return tree


@pytest.mark.parametrize("cwd, argv, stdout, stderr, status", [
    # Any directory with a sibling sharedLib/ will do ...
    ("elsewhere", "../firstDemoApp/client_v1_0", OWN_RUN["client_v1_0"][0], "", 3),
    # ... but from the scenario directory "../sharedLib" names nothing.
    (".", "./firstDemoApp/client_v1_0", "",
     "./firstDemoApp/client_v1_0: error while loading shared libraries: libsimple.so: "
     "cannot open shared object file: No such file or directory\n", 127),
], ids=["sibling-sharedLib", "no-sibling"])
def test_rpath_is_relative_to_working_directory(v10_tree, cwd, argv, stdout, stderr, status):
    result = run([argv], cwd=v10_tree / cwd)
    assert (result.stdout, result.stderr, result.returncode) == (stdout, stderr, status)


def client_with_library(tmp_path, client, library):
    """A copy of the client's scenario whose sharedLib/libsimple.so is ``library``;
    returns the copied client's directory."""
    tree = copy_tree(built(f"{TOP}/{client.scenario}"), tmp_path / "scenario")
    target = tree / "sharedLib" / "libsimple.so"
    target.unlink()
    target.write_bytes(library.read_bytes())
    return tree / client.app


@pytest.mark.parametrize("client, stage", [
    # An old program keeps its old versions in every later stage of the library ...
    (V10, 2), (V10, 3), (V10, 4), (V11, 4),
    # ... and the stage-4 library defines LIBSIMPLE_2.0 and LIBSIMPLE_3.0: client_v2 gets its
    # own first_function as client_v3 does.
    (V2, 4),
], ids=lambda v: v.name if isinstance(v, Client) else f"stage{v}")
def test_later_stage_keeps_old_binding(tmp_path, client, stage):
    app = client_with_library(tmp_path, client, stage_lib(stage))
    result = run([f"./{client.name}"], cwd=app)
    stdout, status = OWN_RUN[client.name]
    assert (result.stdout, result.stderr, result.returncode) == (stdout, "", status)


@pytest.mark.parametrize("client, stage, missing", [
    (V11, 1, "LIBSIMPLE_1.1"),
    (V3, 3, "LIBSIMPLE_3.0"),
], ids=["client_v1_1-first-release", "client_v3-stage3"])
def test_older_library_stops_at_load(tmp_path, client, stage, missing):
    app = client_with_library(tmp_path, client, stage_lib(stage))
    result = run([f"./{client.name}"], cwd=app)
    assert result.stdout == ""
    assert result.stderr == (f"./{client.name}: ../sharedLib/libsimple.so: version `{missing}' "
                             f"not found (required by ./{client.name})\n")
    assert result.returncode == 1


# ---------------------------------------------------------------------------------------
# Fixture libraries: a libsimple.so of our making whose functions return given values and
# announce themselves on standard error (unbuffered, so the announcements survive a loader
# failure in mid-run), leaving standard output to the client's own line.

FIXTURE_SOURCE = r"""
#include <stdio.h>
#define ANNOUNCE(what) fputs("fixture " what "\n", stderr)
#ifdef UNVERSIONED
int first_function(int x) { (void)x; ANNOUNCE("first_function"); return FIRST; }
#else
int first_1_0(int x) { (void)x; ANNOUNCE("first_function@LIBSIMPLE_1.0"); return FIRST; }
int first_2_0(int x) { (void)x; ANNOUNCE("first_function@LIBSIMPLE_2.0"); return FIRST; }
int first_3_0(int x, int y)
{ (void)x; (void)y; ANNOUNCE("first_function@LIBSIMPLE_3.0"); return FIRST; }
#endif
int second_function(int x) { (void)x; ANNOUNCE("second_function"); return SECOND; }
#ifndef NO_FOURTH
int fourth_function(int x) { (void)x; ANNOUNCE("fourth_function"); return FOURTH; }
#endif
"""

NODE_FUNCTIONS = {"LIBSIMPLE_1.0": ["first_function", "second_function"],
                  "LIBSIMPLE_1.1": ["fourth_function"],
                  "LIBSIMPLE_2.0": ["first_function"],
                  "LIBSIMPLE_3.0": ["first_function"]}


@pytest.fixture(scope="module")
def fixture_lib(tmp_path_factory):
    """fixture_lib(first, second=0, fourth=0, nodes=..., fourth_defined=True) -> path of a
    libsimple.so. ``nodes``: the version nodes it defines (None: no version information);
    first_function is defined at each of the 1.0, 2.0 and 3.0 nodes given, the newest of
    them the default."""
    cache = {}

    def make(first, second=0, fourth=0, nodes=tuple(NODES), fourth_defined=True):
        key = (first, second, fourth, nodes, fourth_defined)
        if key in cache:
            return cache[key]
        d = tmp_path_factory.mktemp("fixture")
        source = FIXTURE_SOURCE
        cmd = [*target_compiler("gcc", "-m32"), "-shared", "-fPIC", *FIXTURE_WARNINGS,
               f"-DFIRST={first}",
               f"-DSECOND={second}", f"-DFOURTH={fourth}", "fixture.c", "-o", "libsimple.so"]
        if not fourth_defined:
            cmd.append("-DNO_FOURTH")
        if nodes is None:
            cmd.append("-DUNVERSIONED")
        else:
            firsts = [n for n in nodes if "first_function" in NODE_FUNCTIONS[n]]
            source += "".join(f'__asm__(".symver first_{n[-3]}_{n[-1]}, first_function'
                              f'{"@@" if n == firsts[-1] else "@"}{n}");\n' for n in firsts)
            script = []
            for i, n in enumerate(nodes):
                body = "".join(f" {f};" for f in NODE_FUNCTIONS[n])
                local = " local: *;" if i == 0 else ""
                parent = f" {nodes[i - 1]}" if i else ""
                script.append(f"{n} {{ global:{body}{local} }}{parent};\n")
            (d / "fixture.map").write_text("".join(script))
            cmd.append("-Wl,--version-script=fixture.map")
        (d / "fixture.c").write_text(source)
        subprocess.run(cmd, cwd=d, check=True)
        cache[key] = d / "libsimple.so"
        return cache[key]

    return make


@pytest.mark.parametrize("returned, term", [
    (5999, 5), (-5999, -5), (999, 0), (-1999, -1),
])
def test_v3_divides_toward_zero(tmp_path, fixture_lib, returned, term):
    # No LIBSIMPLE_2.0 in this library: client_v3 does not need it.
    lib = fixture_lib(returned, nodes=("LIBSIMPLE_1.0", "LIBSIMPLE_1.1", "LIBSIMPLE_3.0"))
    result = run(["./client_v3"], cwd=client_with_library(tmp_path, V3, lib))
    assert result.stdout == LINE3.format(term)
    assert result.stderr == ("fixture first_function@LIBSIMPLE_3.0\n"
                             "fixture second_function\nfixture fourth_function\n")
    assert result.returncode == term & 255


@pytest.mark.parametrize("first, second, total, status", [
    (298, 2, 300, 44),
    (-3, 2, -1, 255),
    (2147483647, 1, -2147483648, 0),     # wraps modulo 2^32
    (-2147483648, -1, 2147483647, 255),
])
def test_sum_and_exit_status(tmp_path, fixture_lib, first, second, total, status):
    lib = fixture_lib(first, second, nodes=("LIBSIMPLE_1.0",))
    result = run(["./client_v1_0"], cwd=client_with_library(tmp_path, V10, lib))
    assert (result.stdout, result.returncode) == (LINE2.format(total), status)


def test_decoy_on_ld_library_path_loses_to_rpath(tmp_path, fixture_lib):
    decoy = fixture_lib(1000, 1000, 1000)
    env = {"LD_LIBRARY_PATH": decoy.parent}
    # From its own directory the client takes ../sharedLib, searched before LD_LIBRARY_PATH.
    result = run(["./client_v2"], cwd=built(V2.dir), extra_env=env)
    assert (result.stdout, result.stderr, result.returncode) == (OWN_RUN["client_v2"][0], "", 16)
    # The decoy is a working libsimple.so: where ../sharedLib names nothing, it serves.
    alone = tmp_path / "alone"
    alone.mkdir()
    (alone / "client_v2").write_bytes(built(V2.path).read_bytes())
    (alone / "client_v2").chmod(0o755)
    result = run(["./client_v2"], cwd=alone, extra_env=env)
    assert (result.stdout, result.returncode) == (LINE3.format(3000), 3000 & 255)
    assert result.stderr.startswith("fixture first_function@LIBSIMPLE_2.0\n")


def test_library_without_versions_binds_by_name(tmp_path, fixture_lib):
    lib = fixture_lib(1, 2, nodes=None)
    result = run(["./client_v1_0"], cwd=client_with_library(tmp_path, V10, lib))
    assert result.stderr == ("./client_v1_0: ../sharedLib/libsimple.so: no version information "
                             "available (required by ./client_v1_0)\n"
                             "fixture first_function\nfixture second_function\n")
    assert (result.stdout, result.returncode) == (LINE2.format(3), 3)


def test_missing_function_stops_at_first_call(tmp_path, fixture_lib):
    # The node LIBSIMPLE_1.1 is there, fourth_function is not: the load succeeds, the first
    # two calls run, and the lazy binding of the third fails.
    lib = fixture_lib(1, 2, nodes=("LIBSIMPLE_1.0", "LIBSIMPLE_1.1"), fourth_defined=False)
    result = run(["./client_v1_1"], cwd=client_with_library(tmp_path, V11, lib))
    assert result.stdout == ""
    assert result.stderr == ("fixture first_function@LIBSIMPLE_1.0\nfixture second_function\n"
                             "./client_v1_1: symbol lookup error: ./client_v1_1: undefined "
                             "symbol: fourth_function, version LIBSIMPLE_1.1\n")
    assert result.returncode == 127
