"""Files the image library crashes, hangs or runs out of memory on: the module decodes
them in the decoder program's children, so that each is a varnel.Error with the command
line's exit code 3 and the interpreter goes on; and no decoder process is left behind."""

import json
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import textwrap
import time

import numpy as np
import OpenImageIO as oiio
import pytest

import varnel

from imagefiles import noise, write_exr

FAILED = "the image library failed on this file ("
# A sanitizer build (its runtime preloaded into the interpreter, tests/api.cmake) sets
# no address-space limit, since the sanitizers reserve terabytes: a memory bomb is not
# stopped there.
SANITIZED = any(name in os.environ.get("LD_PRELOAD", "") for name in ("libasan", "libtsan"))


def write_crashing_sgi(path):
    """A valid SGI of OpenImageIO's writer with one byte changed: 0 bytes a channel,
    which the reader crashes on (SIGSEGV)."""
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), oiio.ImageSpec(8, 4, 3, "uint8"))
    assert out.write_image(np.full((4, 8, 3), 128, np.uint8))
    out.close()
    data = bytearray(path.read_bytes())
    assert data[3] == 1  # bytes a channel
    data[3] = 0
    path.write_bytes(bytes(data))


def tiff(path, width, height, rows_per_strip, compression, strip):
    """A little-endian grey 8-bit TIFF of one strip."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, compression), (262, 3, 1),
               (273, 4, 8 + 2 + 12 * 10 + 4), (277, 3, 1), (278, 4, rows_per_strip), (279, 4, len(strip)), (284, 3, 1)]
    directory = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        directory += struct.pack("<HHI", tag, kind, 1) + struct.pack("<HH" if kind == 3 else "<I", *((value, 0) if kind == 3 else (value,)))
    path.write_bytes(b"II*\0" + struct.pack("<I", 8) + directory + struct.pack("<I", 0) + strip)


def write_hanging_tiff(path):
    """PackBits rows of zeros whose RowsPerStrip is 2^31 - 1: the reader never returns."""
    tiff(path, 256, 256, (1 << 31) - 1, 32773, bytes([0x81, 0x00]) * 2 * 256)


def write_aborting_tiff(path):
    """The same with RowsPerStrip 2^31: the reader aborts (SIGABRT)."""
    tiff(path, 256, 256, 1 << 31, 32773, bytes([0x81, 0x00]) * 2 * 256)


def write_psd_bomb(path):
    """A 16x16 RGB PSD header whose colour mode data claims 4 GiB, which the reader
    allocates and fills before it finds the file ends."""
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 16, 16, 8, 3)
    path.write_bytes(header + struct.pack(">I", 0xFFFFFF00) + bytes(64))


# (file, maker, read's keywords, what the reason says: one of these)
HOSTILE = [
    ("crash.sgi", write_crashing_sgi, {}, ["signal 11, SIGSEGV", "exit 1"]),  # exit 1: a sanitizer's report
    ("abort.tif", write_aborting_tiff, {}, ["signal 6, SIGABRT"]),
    ("hang.tif", write_hanging_tiff, {}, ["time limit: "]),
    ("bomb.psd", write_psd_bomb, {"max_memory": "256M"}, ["memory limit: 256 MiB, --max-memory", "memory limit, then "]),
]


@pytest.mark.parametrize("name, maker, keywords, reasons", HOSTILE, ids=[case[0] for case in HOSTILE])
def test_hostile_files_raise_input_errors_and_the_interpreter_goes_on(folder, name, maker, keywords, reasons):
    if keywords and SANITIZED:
        pytest.skip("a sanitizer build sets no memory limit")
    path = folder / name
    maker(path)
    with pytest.raises(varnel.Error) as raised:
        varnel.read(str(path), **keywords)
    assert raised.value.code == 3
    message = str(raised.value)
    assert message.startswith(f"{path}: {FAILED}"), message
    assert any(reason in message for reason in reasons), message
    # This interpreter is alive and reads again.
    good = folder / "good.exr"
    image = noise((6, 5, 4))
    write_exr(good, image)
    assert np.array_equal(varnel.read(str(good)), image)


@pytest.mark.parametrize("name, maker, keywords, reasons", HOSTILE[:1] + HOSTILE[3:], ids=["crash.sgi", "bomb.psd"])
def test_the_command_line_fails_alike(program, folder, name, maker, keywords, reasons):
    if keywords and SANITIZED:
        pytest.skip("a sanitizer build sets no memory limit")
    path = folder / name
    maker(path)
    options = ["--max-memory", keywords["max_memory"]] if keywords else []
    run = subprocess.run([program, str(path), "-o", str(folder / "out.exr"), *options], capture_output=True, text=True)
    assert run.returncode == 3, run.stderr
    with pytest.raises(varnel.Error) as raised:
        varnel.read(str(path), **keywords)
    # The last line: a sanitizer build reports the crash before it.
    assert run.stderr.strip().splitlines()[-1] == f"varnel: error: {raised.value}"


def test_write_reads_its_like_file_in_a_child(folder):
    # A kept fuzz input whose header the DPX reader aborts on (its first two bytes
    # picked the fuzz target's formats).
    kept = pathlib.Path(__file__).parents[1] / "fuzz" / "library-aborts" / "imagefile-dpx-header-abort"
    like = folder / "abort.dpx"
    like.write_bytes(kept.read_bytes()[2:])
    with pytest.raises(varnel.Error) as raised:
        varnel.write(str(folder / "out.exr"), noise((4, 8, 3)), like=str(like))
    assert raised.value.code == 3 and FAILED in str(raised.value)
    assert not (folder / "out.exr").exists()


def test_without_its_decoder_program_the_library_refuses_to_decode(folder):
    """libvarnel copied to a folder without varnel-decoder (taken first through
    LD_LIBRARY_PATH): files are refused, not decoded in process; arrays still render."""
    library = pathlib.Path(varnel.__file__).resolve().parent.parent / "libvarnel.so.1"
    if not library.exists():
        pytest.skip("not the build tree's module")
    (folder / "lib").mkdir()
    shutil.copy(library, folder / "lib" / "libvarnel.so.1")
    good = folder / "good.exr"
    write_exr(good, noise((3, 2, 4)))
    script = textwrap.dedent("""
        import sys, numpy, varnel
        try:
            varnel.read(sys.argv[1])
            sys.exit("read without the decoder program")
        except varnel.Error as error:
            print(error.code, error)
        print(varnel.separate(numpy.zeros((2, 2, 3), numpy.float32))[0].shape)
    """)
    environment = dict(os.environ, LD_LIBRARY_PATH=str(folder / "lib"),
                       VARNEL_PLUGIN_PATH=str(library.parent / "plugins"))
    run = subprocess.run([sys.executable, "-c", script, str(good)], capture_output=True, text=True, env=environment,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("1 the library's decoder program is missing (looked for " + str(folder / "lib" / "varnel-decoder"))
    assert lines[1] == "(2, 2, 3)"


def test_max_memory_takes_bytes_and_the_command_lines_sizes(folder):
    path = folder / "bomb.psd"
    write_psd_bomb(path)
    for limit, shown in [] if SANITIZED else [(256 << 20, "256 MiB"), ("192M", "192 MiB"), ("0.25G", "256 MiB")]:
        with pytest.raises(varnel.Error, match="memory limit: " + shown) as raised:
            varnel.read(str(path), max_memory=limit)
        assert raised.value.code == 3
    good = folder / "good.exr"
    write_exr(good, noise((3, 2, 4)))
    assert varnel.read(str(good), max_memory="1G").shape == (3, 2, 4)
    assert varnel.read(str(good), max_memory=np.int64(1 << 30)).shape == (3, 2, 4)
    for bad, error, message in [(0, ValueError, "above 0"), (-5, ValueError, "above 0"), ("lots", varnel.Error, "--max-memory takes"),
                                (1.5, TypeError, "not float"), (True, TypeError, "not bool")]:
        with pytest.raises(error, match=message):
            varnel.read(str(good), max_memory=bad)
    assert "max_memory" in varnel.read.__doc__


def test_out_arrays_that_share_memory_are_refused():
    image = noise((8, 6, 3))
    shared = np.empty_like(image)
    with pytest.raises(ValueError, match="Output and LowFreq share memory"):
        varnel.separate(image, out=(shared, shared, np.empty_like(image)))
    big = np.zeros((8, 6, 9), np.float32)
    overlapping = (big[:, :, 0:3], big[:, :, 2:5], big[:, :, 6:9])
    with pytest.raises(ValueError, match="Output and LowFreq share memory"):
        varnel.separate(image, out=overlapping)
    before = big.copy()
    with pytest.raises(ValueError, match="LowFreq and HighFreq share memory"):
        varnel.separate(image, out=(big[:, :, 0:3], big[:, :, 3:6], big[:, :, 3:6]))
    assert np.array_equal(big, before), "nothing is written when refused"
    # Views that interleave without sharing an element are taken: channels of one buffer.
    apart = varnel.separate(image, high="1px", out=(big[:, :, 0:9:3], big[:, :, 1:9:3], big[:, :, 2:9:3]))
    expected = varnel.separate(image, high="1px")
    for got, want in zip(apart, expected):
        assert np.array_equal(got, want)


# A helper process that becomes the subreaper of what it starts, so that the processes
# left when it kills its child come to it rather than to the machine's init (which need
# not reap them, as in some containers): it reaps them, then says which of the killed
# process's descendants are still there, in any state.
SUBREAPER = textwrap.dedent(r"""
    import ctypes, glob, json, os, signal, subprocess, sys, time
    PR_SET_CHILD_SUBREAPER = 36
    assert ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    def children(pid):
        found = []
        for listed in glob.glob(f"/proc/{pid}/task/*/children"):
            try:
                with open(listed) as names:
                    found += [int(child) for child in names.read().split()]
            except FileNotFoundError:
                pass
        return found
    def descendants(pid):
        found = children(pid)
        for child in list(found):
            found += descendants(child)
        return found
    started = subprocess.Popen(json.loads(sys.argv[1]), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The decoder process and the child it decodes in, once it has forked it (argv[2]:
    # how many processes that is).
    deadline = time.monotonic() + 60
    while len(descendants(started.pid)) < int(sys.argv[2]) and time.monotonic() < deadline:
        time.sleep(0.02)
    killed = descendants(started.pid)
    assert len(killed) >= int(sys.argv[2]), "no decoder process with a child: %s" % killed
    os.kill(started.pid, signal.SIGKILL)
    started.wait()
    # Everything left comes here as it ends, and is reaped, until nothing is left.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if not pid:
            time.sleep(0.02)
    print(json.dumps({"descendants": killed, "left": [pid for pid in killed if os.path.exists(f"/proc/{pid}")]}))
""")


def run_under_subreaper(command, processes):
    run = subprocess.run([sys.executable, "-c", SUBREAPER, json.dumps(command), str(processes)], capture_output=True,
                         text=True, timeout=180)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_no_decoder_process_is_left_after_kill_9_of_varnel(program, folder):
    path = folder / "hang.tif"
    write_hanging_tiff(path)
    # varnel's decoder process, and its child.
    report = run_under_subreaper([program, str(path), "-o", str(folder / "out.exr")], 2)
    assert not report["left"], report


def test_no_decoder_process_is_left_after_kill_9_of_the_interpreter(folder):
    path = folder / "hang.tif"
    write_hanging_tiff(path)
    script = f"import varnel; varnel.read({str(path)!r})"
    # The decoder program, the decoder process it runs, and its child.
    report = run_under_subreaper([sys.executable, "-c", script], 3)
    assert not report["left"], report


def test_nothing_outlives_an_interpreter_that_exits(folder):
    """At exit the library ends its decoder program and waits for it: nothing is left to
    be adopted, not even by an init that does not reap. With a read in flight on a daemon
    thread (a file it hangs on), the exit is clean, and what is left ends by itself."""
    hang = folder / "hang.tif"
    write_hanging_tiff(hang)
    good = folder / "good.exr"
    write_exr(good, noise((4, 3, 3)))
    script = textwrap.dedent("""
        import ctypes, json, os, subprocess, sys, time
        PR_SET_CHILD_SUBREAPER = 36
        assert ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
        reads = {"idle": "varnel.read(sys.argv[1])",
                 "reading": "varnel.read(sys.argv[1]); threading.Thread(target=varnel.read, args=(sys.argv[2],), "
                            "daemon=True).start(); time.sleep(0.5)"}
        report = {}
        for name, read in reads.items():
            exited = subprocess.run([sys.executable, "-c", "import sys, threading, time, varnel; " + read, *sys.argv[1:]])
            adopted, deadline = [], time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    pid = os.waitpid(-1, os.WNOHANG)[0]
                except ChildProcessError:
                    break
                if pid:
                    adopted.append(pid)
                else:
                    time.sleep(0.02)
            report[name] = [exited.returncode, len(adopted), time.monotonic() < deadline]
        print(json.dumps(report))
    """)
    run = subprocess.run([sys.executable, "-c", script, str(good), str(hang)], capture_output=True, text=True, timeout=180)
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout)
    assert report["idle"] == [0, 0, True], report  # a clean exit, nothing adopted
    # A clean exit, and all ended. The thread sanitizer reports the daemon thread's
    # earlier use of OpenImageIO's string table against the table's destruction at exit
    # (its exit code, 66): a thread left running at exit, not a fault of the decoding.
    thread_sanitized = "libtsan" in os.environ.get("LD_PRELOAD", "")
    assert report["reading"][0] in ((0, 66) if thread_sanitized else (0,)) and report["reading"][2], report


def test_a_decoder_spawned_on_a_thread_outlives_it(folder):
    """The decoder program stays when the thread that first read ends: no defunct child,
    and the next read uses the same one."""
    path = folder / "in.exr"
    write_exr(path, noise((5, 7, 3)))
    script = textwrap.dedent("""
        import json, os, pathlib, sys, threading, varnel
        def children():
            return [int(child) for listed in pathlib.Path("/proc/%d/task" % os.getpid()).glob("*/children")
                    for child in listed.read_text().split()]
        def state(pid):
            return pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
        thread = threading.Thread(target=varnel.read, args=(sys.argv[1],))
        thread.start()
        thread.join()
        first = children()
        varnel.read(sys.argv[1])
        print(json.dumps([first, [state(pid) for pid in first], children()]))
    """)
    run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    first, states, after = json.loads(run.stdout)
    assert len(first) == 1 and states[0] in "SR" and after == first, run.stdout


def children(pid):
    try:
        return [int(child) for child in pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except FileNotFoundError:
        return []


def state(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "gone"


def test_serve_keeps_no_defunct_child(program, folder):
    path = folder / "in.exr"
    write_exr(path, noise((16, 24, 3)))
    serve = subprocess.Popen([program, "serve", str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        assert "serving" in serve.stdout.readline()  # the input is read
        decoders = [child for child in children(serve.pid) if state(child) != "Z"]
        assert len(decoders) == 1
        # The child that decoded the input ends, and the decoder process reaps it while
        # idle: one of its children is gone, and none is left defunct. On a slow machine
        # it may be gone already: then its two spares are all there is, and stay.
        first = set(children(decoders[0]))
        settled = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            now = children(decoders[0])
            defunct = [child for child in now if state(child) == "Z"]
            if not defunct and first - set(now):
                break
            if not defunct and len(now) == 2 and set(now) == first:
                settled = settled or time.monotonic()
                if time.monotonic() - settled > 2:
                    break
            else:
                settled = None
            time.sleep(0.05)
        assert not defunct and (first - set(now) or settled), "children of the decoder process: %s, defunct: %s" % (now, defunct)
    finally:
        serve.send_signal(signal.SIGTERM)
        serve.wait(timeout=60)
