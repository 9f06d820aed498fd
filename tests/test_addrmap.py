"""tools/addrmap as a learner meets it: segwalk's report piped in from the program's own
directory gives a picture whose rows are the modules in address order, each loadable
segment with its permissions and its extent read from the module's file; a recorded report
draws the same picture anywhere; hostile input gives a well-formed picture or a refusal,
and a failure to write is reported as one. The picture is read back as XML, never compared
with the committed one."""

import os
import re
import shutil
import subprocess
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import BASE_ENV, ROOT, Elf, built, run

ADDRMAP = ROOT / "tools" / "addrmap"
DRIVER = ROOT / "runtime_inspector" / "driverApp"
SVG = "{http://www.w3.org/2000/svg}"
SEGMENT_RE = re.compile(r"^(0x[0-9a-f]{8}) = base \+ (0x[0-9a-f]+), to (0x[0-9a-f]{8}): ")


# The virtual library an i386 process may have mapped (qemu 10 maps one; qemu 7.2 none).
VIRTUAL = ("linux-gate.so.1", "linux-vdso.so.1")

def addrmap(report, *args, cwd=ROOT):
    """addrmap fed ``report`` (bytes or text) on standard input, started in ``cwd``."""
    data = report.encode() if isinstance(report, str) else report
    return subprocess.run([str(ADDRMAP), *args], input=data, capture_output=True, cwd=cwd,
                          env=BASE_ENV, timeout=60)


def texts(element):
    return ["".join(t.itertext()) for t in element.iter(SVG + "text")]


def picture(svg_bytes):
    """The picture read back: [(module name, [(permissions, row text)])] in drawing order."""
    root = ET.fromstring(svg_bytes)
    assert root.tag == SVG + "svg"
    modules = []
    for group in root.iter(SVG + "g"):
        if group.get("class") == "module":
            modules.append((group.find(SVG + "title").text, []))
        elif group.get("class") == "segment":
            perms, line, *_ = texts(group)
            modules[-1][1].append((perms, line))
    return root, modules


def report_modules(report):
    """{name: (base, {address of a LOAD header: its flags text})} of segwalk's report."""
    modules = {}
    for block in report.split("name=")[1:]:
        name = block.split(" (", 1)[0]
        base = block.split("address=", 1)[1].split()[0]
        headers = re.findall(r"address=\s*(\S+)\s+type=0x([0-9A-F]+) \(.*\),\s+"
                             r"flags=0x[0-9A-F]+ \((.*)\)", block)
        modules[name] = (0 if base == "(nil)" else int(base, 16),
                         {int(a, 16): f for a, t, f in headers if int(t, 16) == 1})
    return modules


@pytest.fixture(scope="module")
def live():
    """``./segwalk a b | ../../tools/addrmap`` in driverApp, as the README shows it."""
    report = run(["./segwalk", "a", "b"], built("runtime_inspector/driverApp/segwalk").parent)
    assert report.returncode == 0, report.stderr
    done = addrmap(report.stdout, cwd=DRIVER)
    assert done.returncode == 0, done.stderr.decode()
    return report.stdout, done.stdout


def test_live_map_shows_modules_in_address_order_with_permissions_and_extent(live):
    report, svg = live
    root, drawn = picture(svg)
    expected = report_modules(report)
    names = [name for name, _ in drawn]
    shown = ["" if n == "(the program itself)" else n for n in names]
    assert sorted(shown) == sorted(expected)
    # Address order: each module's lowest loadable segment above the next one's.
    lowest = [min(expected[n][1]) for n in shown]
    assert lowest == sorted(lowest)
    for name, rows in zip(shown, (rows for _, rows in drawn)):
        base, headers = expected[name]
        path = DRIVER / (name or "segwalk")
        if name in VIRTUAL:
            # The virtual library the kernel (here qemu 10) maps has no file to read sizes
            # from: its rows are in the order checked above, without extent.
            continue
        with Elf(path) as e:
            memsz = {(base + s["p_vaddr"]) & 0xFFFFFFFF: s["p_memsz"]
                     for s in e.segments() if s["p_type"] == "PT_LOAD"}
        loads = sorted(headers)
        assert len(rows) == len(loads), name
        for (perms, line), address in zip(rows, loads):
            match = SEGMENT_RE.match(line)
            assert match, line
            start, offset, end = (int(g, 16) for g in match.groups())
            assert start == address and base + offset == address, line
            assert perms == headers[address], (name, line)
            assert end == address + memsz[address] - 1, (name, line)


def test_live_map_fits_a_page_column(live):
    _report, svg = live
    root, _ = picture(svg)
    width, height = int(root.get("width")), int(root.get("height"))
    assert width == 900 and height <= 900
    for element in root.iter(SVG + "text"):
        assert float(element.get("font-size")) >= 11, "".join(element.itertext())
        # Monospaced text is 6.7 px a character at 11 px: no row runs past the heading bar.
        if "Mono" in element.get("font-family") and element.get("text-anchor") == "start":
            content = "".join(element.itertext())
            assert float(element.get("x")) + 6.7 * len(content) <= width - 10, content
    # GNU_STACK is no segment: it never has a row of its own in a plain run.
    assert not any("GNU_STACK" in line for rows in picture(svg)[1] for _, line in rows[1])


def test_recorded_report_draws_the_same_picture_anywhere(live, tmp_path):
    report, svg = live
    recorded = addrmap(report, "--sizes", cwd=DRIVER)
    assert recorded.returncode == 0, recorded.stderr.decode()
    # Every header gets its size, but those of a virtual library, which has no file.
    blocks = [b for b in report.split("name=")[1:] if b.split(" ", 1)[0] not in VIRTUAL]
    assert recorded.stdout.count(b"size=0x") == len(re.findall(r"header +\d+:",
                                                               "".join(blocks)))
    # From a directory where no module's file is found, the sizes come from the report.
    elsewhere = addrmap(recorded.stdout, cwd=tmp_path)
    assert elsewhere.returncode == 0
    assert elsewhere.stdout == svg


def test_a_file_that_is_not_the_mapped_one_gives_no_extent(live):
    report, _svg = live
    done = addrmap(report, "--program", "../sharedLib1/libdemo1.so", cwd=DRIVER)
    assert done.returncode == 0
    root, drawn = picture(done.stdout)
    assert "../sharedLib1/libdemo1.so is not the file mapped here" in " ".join(texts(root))
    program_rows = dict(drawn)["(the program itself)"]
    assert program_rows and not any(", to 0x" in line for _, line in program_rows)


def test_from_another_directory_the_map_says_what_it_could_not_read(live, tmp_path):
    report, _svg = live
    done = addrmap(report, cwd=tmp_path)
    assert done.returncode == 0
    warnings = done.stderr.decode().splitlines()
    assert "addrmap: ../sharedLib1/libdemo1.so: no file: drawn without its extent" in warnings
    assert "addrmap: (the program itself): no file: drawn without its extent" in warnings
    assert warnings[-2:] == [
        "addrmap: run it in the directory segwalk ran in (runtime_inspector/driverApp),",
        "addrmap: or name the program's file with --program FILE"]
    root, _ = picture(done.stdout)
    assert "extent unknown: no file; each segment drawn as one page" in texts(root)
    # The kernel's virtual library has no file anywhere: no warning for it.
    virtual = re.sub(r"^name=\.\./sharedLib2/libdemo2\.so ", "name=linux-gate.so.1 ", report,
                     flags=re.M)
    done = addrmap(virtual, cwd=DRIVER)
    assert done.returncode == 0 and done.stderr == b""
    assert "extent unknown: no file: the kernel's virtual library; each segment drawn as " \
           "one page" in texts(picture(done.stdout)[0])


MODULE = (b"name=%s (2 segments) address=0x40000000\n"
          b"\t\t header  0: address=0x40000000\n"
          b"\t\t\t type=0x1 (Loadable Program Segment),\n\t\t\t flags=0x5 (r-x)\n"
          b"\t\t\t size=0x1000 (p_memsz)\n"
          b"\t\t header  1: address=0x40001000\n"
          b"\t\t\t type=0x1 (Loadable Program Segment),\n\t\t\t flags=0x6 (%s)\n"
          b"\t\t\t size=0x10 (p_memsz)\n\n")


@pytest.mark.parametrize("name, flags, shown", [
    (b"lib\x00nul.so", b"rw-", "lib\\x00nul.so"),
    (b"lib\x01soh.so", b"rw-", "lib\\x01soh.so"),
    (b"lib\x0bvt.so", b"rw-", "lib\\x0bvt.so"),
    (b"lib\x1b[31mred.so", b"rw-", "lib\\x1b[31mred.so"),
    (b"lib\xff\xfebad.so", b"rw-", "lib\\xff\\xfebad.so"),
    (b"lib\xed\xa0\x80half.so", b"rw-", "lib\\xed\\xa0\\x80half.so"),
    (b"lib&<odd>\"'.so", b"rw-", "lib&<odd>\"'.so"),
    (b"lib.so", b"r\x00x", None),
], ids=["nul", "soh", "vt", "esc", "not-utf8", "surrogate", "markup", "nul-in-flags"])
def test_hostile_text_gives_a_well_formed_picture(name, flags, shown):
    done = addrmap(MODULE % (name, flags))
    assert done.returncode == 0, done.stderr.decode()
    root, drawn = picture(done.stdout)            # parses: the picture is well-formed XML
    if shown is not None:
        assert [n for n, _ in drawn] == [shown]
    assert [p for p, _ in drawn[0][1]][0] == "r-x"


@pytest.mark.parametrize("how, message", [
    ("stdin-zero", "larger than 1024 KiB"),
    ("file-zero", "larger than 1024 KiB"),
    ("many-lines", "larger than 1024 KiB"),
    ("many-modules", "more than 64 modules"),
    ("many-headers", "more than 64 program headers"),
    ("missing-file", "No such file or directory"),
])
def test_input_past_the_bound_is_refused(how, message, tmp_path):
    command = [str(ADDRMAP)]
    stdin = subprocess.DEVNULL
    if how == "stdin-zero":
        stdin = open("/dev/zero", "rb")
    elif how == "file-zero":
        command.append("/dev/zero")
    elif how == "missing-file":
        command.append(str(tmp_path / "no-such-report.txt"))
    else:
        data = {"many-lines": b"x\n" * 600_000,
                "many-modules": MODULE % (b"lib.so", b"rw-") * 65,
                "many-headers": b"name=x (70 segments) address=0x1000\n" + b"".join(
                    b"\t\t header %2d: address=0x1000\n\t\t\t type=0x1 (L),\n"
                    b"\t\t\t flags=0x4 (r--)\n" % i for i in range(70))}[how]
        path = tmp_path / "report.txt"
        path.write_bytes(data)
        stdin = open(path, "rb")
    try:
        done = subprocess.run(command, stdin=stdin, capture_output=True, env=BASE_ENV,
                              timeout=60)
    finally:
        if stdin is not subprocess.DEVNULL:
            stdin.close()
    assert done.returncode == 2
    assert message in done.stderr.decode()
    assert b"Traceback" not in done.stderr
    assert done.stdout == b""


@pytest.mark.parametrize("redirect, message", [
    (">&-", "standard output is closed"),
    (">/dev/full", "cannot write the picture to standard output: No space left on device"),
])
def test_a_failed_write_is_a_failure(redirect, message, tmp_path):
    report = tmp_path / "report.txt"
    report.write_bytes(MODULE % (b"lib.so", b"rw-"))
    done = subprocess.run(["sh", "-c", f'exec "$0" "$1" {redirect}', str(ADDRMAP),
                           str(report)], capture_output=True, env=BASE_ENV, timeout=60)
    assert done.returncode == 2
    assert message in done.stderr.decode()
    assert b"Traceback" not in done.stderr and b"Exception ignored" not in done.stderr


# ---------------------------------------------------------------------------------------
# Why the reader's addresses may differ from the picture's (the README's account, measured)


def bases(report):
    return {name: base for name, (base, _) in report_modules(report).items()}


def emulator_of(pid):
    """The emulator's path where the kernel starts i386 programs through one, else None."""
    exe = Path(f"/proc/{pid}/exe").resolve()
    return exe if exe.name.startswith("qemu-i386") else None


def lowest_mapping(maps, path):
    return min(int(line.split("-")[0], 16) for line in maps.splitlines()
               if line.endswith(" " + str(path)))


def test_outside_view_is_the_report_shifted_by_the_emulators_guest_base():
    app = built("runtime_inspector/driverApp/segwalk").parent
    proc = subprocess.Popen(["./segwalk", "x"], cwd=app, env=dict(BASE_ENV),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        library = ROOT / "runtime_inspector" / "sharedLib1" / "libdemo1.so"
        deadline = time.monotonic() + 30
        maps = ""
        while time.monotonic() < deadline and str(library) not in maps:
            maps = Path(f"/proc/{proc.pid}/maps").read_text()
            time.sleep(0.02)                           # a poll, until the deadline at most
        emulator = emulator_of(proc.pid)
        proc.communicate("\n", timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if emulator is None:
        pytest.skip("i386 programs run natively here: no emulator, no guest base")
    log = subprocess.run([str(emulator), "-d", "page", "./segwalk", "a", "b"], cwd=app,
                         env=BASE_ENV, capture_output=True, text=True, timeout=60)
    found = re.search(r"(?:guest_base\s+|Locating guest address space @ )(0x[0-9a-f]+)",
                      log.stderr)
    assert found, f"{emulator} -d page names no guest base: {log.stderr[-300:]}"
    # qemu 7.2 (Debian 12) reserves the guest's space one page up (0x1000); qemu 10
    # (Debian 13) at 0, where both views agree.
    guest_base = int(found.group(1), 16)
    report = report_modules(log.stdout)
    for name, path in [("", app / "segwalk"), ("../sharedLib1/libdemo1.so", library)]:
        inside = min(report[name][1])                  # the lowest LOAD, as segwalk saw it
        assert lowest_mapping(maps, path) == inside + guest_base, name


def unshare_works():
    return os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
        ["unshare", "-m", "true"], capture_output=True).returncode == 0


@pytest.mark.skipif(not unshare_works(), reason="needs root and unshare -m")
def test_library_bases_move_with_the_size_of_the_loader_cache(tmp_path):
    # Two caches of different sizes, each mounted over /etc/ld.so.cache in a private mount
    # namespace: the libraries land lower by as many pages as the cache is larger.
    app = built("runtime_inspector/driverApp/segwalk").parent
    conf = tmp_path / "ld.so.conf"
    caches = {}
    for size, dirs in [("small", ["/lib/i386-linux-gnu"]),
                       ("large", ["/lib/i386-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                  "/usr/lib/i386-linux-gnu"])]:
        conf.write_text("\n".join(dirs) + "\n")
        caches[size] = tmp_path / f"{size}.cache"
        subprocess.run(["ldconfig", "-X", "-C", str(caches[size]), "-f", str(conf)],
                       check=True, capture_output=True)
    pages = {k: -(-v.stat().st_size // 4096) for k, v in caches.items()}
    if pages["large"] == pages["small"]:
        pytest.skip("the two caches fill the same number of pages here")
    reports = {}
    for size, cache in caches.items():
        done = subprocess.run(["unshare", "-m", "sh", "-c",
                               'mount --bind "$0" /etc/ld.so.cache && exec ./segwalk a b',
                               str(cache)], cwd=app, env=BASE_ENV, capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        reports[size] = bases(done.stdout)
    probe = subprocess.Popen(["./segwalk", "x"], cwd=app, env=BASE_ENV, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL)
    emulated = emulator_of(probe.pid) is not None
    probe.communicate(b"\n", timeout=30)
    if not emulated:
        pytest.skip("i386 programs run natively here: randomisation moves every base")
    shift = (pages["large"] - pages["small"]) * 4096
    small, large = reports["small"], reports["large"]
    assert small["/lib/ld-linux.so.2"] == large["/lib/ld-linux.so.2"]
    # qemu 7.2 places mappings downwards from the top of the guest's space, so a larger
    # cache moves the libraries loaded at start-up down; qemu 10 upwards, and they move up.
    # One way or the other, by the cache's pages.
    for name in ("/lib/i386-linux-gnu/libdl.so.2", "../sharedLib1/libdemo1.so",
                 "/lib/i386-linux-gnu/libc.so.6"):
        assert abs(small[name] - large[name]) == shift, name
    # libdemo2.so, opened after start-up when the cache is unmapped again, moves with them
    # where mappings go downwards; placed upwards, it may land in the cache's freed pages.
    if small["/lib/i386-linux-gnu/libc.so.6"] > large["/lib/i386-linux-gnu/libc.so.6"]:
        assert small["../sharedLib2/libdemo2.so"] - large["../sharedLib2/libdemo2.so"] \
            == shift
