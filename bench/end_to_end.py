#!/usr/bin/env python3
"""What users wait for: varnel on whole files against oiiotool doing the same IO, at
several thread counts.

For each format of the table, one 3840x2160 frame: varnel reading it and writing Output,
LowFreq and HighFreq, against `oiiotool` reading the same file and writing the same three
outputs (the detail as float where varnel writes float, and with zip where the input's
compression is lossy, as varnel writes it). Then a 10-frame half-float zip
EXR sequence.

Everything is measured at each thread count N: 2, half the CPUs this process may use
(rounded down, at least 2) and all of them, or the counts of --threads. At N, every
command runs pinned to the first N of those CPUs (sched_setaffinity, inherited by its
children) and is told to use N threads (`varnel --threads N`, `oiiotool --threads N`).
varnel flushes its files to disk (fsync) before it exits; oiiotool leaves them in the
page cache, so each oiiotool command is followed, in the same timed shell, by `sync`
on its outputs (coreutils: an fsync of each file): both sides pay for durability.

One frame, at N CPUs: varnel against
  - oiiotool at the same count: N threads, flushed;
  - oiiotool's best count: the fastest of oiiotool at 1, 2, N/2 (rounded down) and N
    threads, flushed, all pinned to the same N CPUs. oiiotool is often faster with fewer
    threads than CPUs, and a user could pick that count; more threads than CPUs is not
    tried.
The sequence, at N CPUs: varnel (`--threads N`) in frames per second against
  - oiiotool frame after frame (N threads, each frame's outputs flushed);
  - `xargs -P N` running N one-thread oiiotool processes side by side (each flushing its
    own outputs), which is what a user would do with a sequence;
  - varnel running its frames one at a time (VARNEL_PIPELINE=0, or another build's
    varnel given with --serial);
  - the codecs' CPU bound: N over the least CPU-seconds a frame oiiotool took (serial
    or one-thread processes);
and the sequence's peak memory against one frame's input and outputs, as it is and above
what the libraries hold (the same run on one 16x16 frame).

The commands of a comparison run in turn, --runs times (the sequence's half as many, at
least 2), the disk settled (`sync`, not timed) before each; the figures are medians and
their ratios, measured in one run.

usage: end_to_end.py VARNEL [--runs N] [--threads 2,7,15] [--only NAME,...] [--json] [--keep DIR]
                            [--serial VARNEL] [--base VARNEL]

With --base, another build's varnel is timed in turn with the others on every format, and
its ratio to oiiotool and varnel's to it are given beside.
"""

import argparse
import json
import os
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 3840, 2160
SEQUENCE_FRAMES = 10

# name, extension, oiiotool options for the input's type and compression, and oiiotool's
# options for the detail as varnel writes it: float where the format holds it, and
# lossless (zip) where the input's compression is lossy
FLOAT = ["-d", "float"]
FORMATS = [
    ("exr-float-none", "exr", ["-d", "float", "--compression", "none"], FLOAT),
    ("exr-half-zip", "exr", ["-d", "half", "--compression", "zip"], FLOAT),
    ("exr-half-piz", "exr", ["-d", "half", "--compression", "piz"], FLOAT),
    ("exr-half-dwaa", "exr", ["-d", "half", "--compression", "dwaa"], FLOAT + ["--compression", "zip"]),
    ("tiff16-none", "tif", ["-d", "uint16", "--compression", "none"], FLOAT),
    ("tiff16-lzw", "tif", ["-d", "uint16", "--compression", "lzw"], FLOAT),
    ("dpx-10bit", "dpx", ["-d", "uint10"], FLOAT),
    ("jpeg", "jpg", ["-d", "uint8", "--quality", "95"], []),
    ("png16", "png", ["-d", "uint16"], []),
]

SETTINGS = ["--high", "3px", "--low", "12px", "--blend", "0.6"]

# Targets: one frame's time over oiiotool's (same count), the sequence's speed over each.
FRAME_TARGET, SERIAL_TARGET, XARGS_TARGET, BOUND_TARGET = 1.0, 1.8, 1.15, 0.8


def run(command, cpus=None):
    """Seconds of wall clock and of CPU (user + system) that one command took, pinned to
    the CPUs given. The disk is settled first (untimed): otherwise one command's flushes
    would wait behind the last one's write-back."""
    os.sync()
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=pin)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("end_to_end: failed (%d): %s\n%s" % (done.returncode, shlex.join(command), done.stderr.decode()))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def in_turn(commands, runs, cpus):
    """Medians of wall clock and CPU seconds of each command, the commands run in turn."""
    times = [([], []) for _ in commands]
    for _ in range(runs):
        for command, (walls, cpus_s) in zip(commands, times):
            wall, cpu = run(command, cpus)
            walls.append(wall)
            cpus_s.append(cpu)
    return [(statistics.median(walls), statistics.median(cpus_s)) for walls, cpus_s in times]


def make_frame(path, options, seed):
    # A plate-like frame: smooth gradients under fine noise, so codecs work as on film.
    run(["oiiotool", "--pattern", "fill:topleft=0.05,0.1,0.2:topright=0.9,0.6,0.3:bottomleft=0.2,0.5,0.1:"
         "bottomright=0.7,0.8,0.9", "%dx%d" % (WIDTH, HEIGHT), "3",
         "--noise:type=gaussian:mean=0:stddev=0.04:seed=%d" % seed, *options, "-o", path])


def oiiotool_line(threads, source, outputs, detail):
    """One shell line: oiiotool writing the three outputs, then an fsync of each (as varnel does)."""
    output, low, high = outputs
    command = ["oiiotool", "--threads", str(threads), source, "-o", output, "-o", low, *detail, "-o", high]
    return "%s && sync %s" % (shlex.join(command), shlex.join(outputs))


def peak_memory(command, cpus):
    """The largest resident set, in bytes, of the command's processes (GNU time's count)."""
    done = subprocess.run(["/usr/bin/time", "-v", *command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    if done.returncode != 0:
        sys.exit("end_to_end: failed (%d): %s\n%s" % (done.returncode, shlex.join(command), done.stderr))
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) * 1024
    sys.exit("end_to_end: /usr/bin/time -v gave no peak memory")


def thread_counts(text, available):
    """The counts asked for, or 2, half the CPUs (at least 2) and all of them, each once."""
    if text:
        try:
            counts = [int(count) for count in text.split(",")]
        except ValueError:
            sys.exit("end_to_end: --threads takes counts separated by commas, as 2,7,15")
        if any(count < 1 or count > available for count in counts):
            sys.exit("end_to_end: --threads: each count must be 1 to %d (the CPUs this process may use)" % available)
    else:
        counts = [2, max(2, available // 2), available]
    return sorted(set(min(count, available) for count in counts))


def cpu_list(cpus):
    """CPU numbers as taskset writes them: 0-6,8."""
    ranges, start = [], None
    for index, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if index + 1 == len(cpus) or cpus[index + 1] != cpu + 1:
            ranges.append(str(start) if start == cpu else "%d-%d" % (start, cpu))
            start = None
    return ",".join(ranges)


def time_format(args, folder, name, ext, detail, threads, cpus):
    source = os.path.join(folder, "%s.%s" % (name, ext))
    out = lambda layer: os.path.join(folder, "%s-%s.%s" % (name, layer, ext))
    varnel = [args.varnel, source, *SETTINGS, "--threads", str(threads), "-q", "-o", out("output"),
              "--lowfreq", out("low"), "--highfreq", out("high")]
    counts = sorted(set(count for count in (1, 2, threads // 2, threads) if 1 <= count <= threads))
    outputs = [out("o-output"), out("o-low"), out("o-high")]
    oiiotools = [["sh", "-c", oiiotool_line(count, source, outputs, detail)] for count in counts]
    commands = [varnel] + oiiotools + ([[args.base] + varnel[1:]] if args.base else [])
    medians = [wall for wall, _ in in_turn(commands, args.runs, cpus)]
    ours, by_count = medians[0], dict(zip(counts, medians[1:1 + len(counts)]))
    best = min(counts, key=by_count.get)
    row = {"name": name, "varnel_s": ours, "oiiotool_s": by_count[threads], "varnel / oiiotool": ours / by_count[threads],
           "oiiotool_best_s": by_count[best], "oiiotool_best_threads": best, "varnel / oiiotool best": ours / by_count[best],
           "oiiotool_s_by_threads": {str(count): by_count[count] for count in counts}}
    if args.base:
        base = medians[-1]
        row.update({"base_s": base, "base / oiiotool": base / by_count[threads], "varnel / base": ours / base})
    return row


def time_sequence(args, folder, threads, cpus):
    sequence = os.path.join(folder, "seq")
    path = lambda layer, frame: os.path.join(sequence, "%s.%s.exr" % (layer, frame))
    varnel = [args.varnel, path("plate", "#"), "--frames", "1-%d" % SEQUENCE_FRAMES, *SETTINGS, "--threads", str(threads),
              "-q", "-o", path("out", "#"), "--lowfreq", path("low", "#"), "--highfreq", path("high", "#")]
    serial = ([args.serial] + varnel[1:]) if args.serial else ["env", "VARNEL_PIPELINE=0", *varnel]
    frames = ["%04d" % frame for frame in range(1, SEQUENCE_FRAMES + 1)]
    frame_line = lambda count, frame: oiiotool_line(
        count, path("plate", frame), [path(layer, frame) for layer in ("o-out", "o-low", "o-high")], FLOAT)
    oiiotool_serial = ["sh", "-c", " && ".join(frame_line(threads, frame) for frame in frames)]
    # xargs puts each frame number in for {}: N shells at a time, each one oiiotool and its sync.
    oiiotool_xargs = ["sh", "-c", "printf '%%s\\n' %s | xargs -P %d -I{} sh -c %s" % (
        " ".join(frames), threads, shlex.quote(frame_line(1, "{}")))]
    (ours, our_cpu), (one, _), (theirs, serial_cpu), (side, side_cpu) = in_turn(
        [varnel, serial, oiiotool_serial, oiiotool_xargs], max(2, args.runs // 2), cpus)
    cpu_per_frame = min(serial_cpu, side_cpu) / SEQUENCE_FRAMES
    bound_fps = threads / cpu_per_frame
    # One frame's input and its three outputs as the render holds them: four floats a pixel.
    frame_bytes = 4 * WIDTH * HEIGHT * 4 * 4
    peak = peak_memory(varnel, cpus)
    # What the libraries hold whatever the frames: the same run on one tiny frame.
    tiny = lambda layer: os.path.join(folder, "tiny", "%s.#.exr" % layer)
    libraries = peak_memory([args.varnel, tiny("plate"), "--frames", "1", *SETTINGS, "--threads", str(threads), "-q",
                             "-o", tiny("out"), "--lowfreq", tiny("low"), "--highfreq", tiny("high")], cpus)
    fps = lambda seconds: SEQUENCE_FRAMES / seconds
    return {
        "frames": SEQUENCE_FRAMES, "varnel_fps": fps(ours), "oiiotool_serial_fps": fps(theirs),
        "oiiotool_xargs_fps": fps(side), "serial_varnel_fps": fps(one), "serial_varnel": args.serial or "VARNEL_PIPELINE=0",
        "varnel / oiiotool serial": theirs / ours, "varnel / oiiotool xargs": side / ours,
        "varnel / serial varnel": one / ours,
        "codec_cpu_s_per_frame": cpu_per_frame, "cpu_bound_fps": bound_fps, "varnel / cpu bound": fps(ours) / bound_fps,
        "varnel_cpu_s_per_frame": our_cpu / SEQUENCE_FRAMES, "varnel_threads_busy": our_cpu / ours,
        "peak_memory_bytes": peak, "frame_input_and_outputs_bytes": frame_bytes, "peak / frame": peak / frame_bytes,
        "libraries_peak_bytes": libraries, "peak above libraries / frame": (peak - libraries) / frame_bytes}


def make_frames(folder, formats, with_sequence):
    for name, ext, options, _ in formats:
        source = os.path.join(folder, "%s.%s" % (name, ext))
        if not os.path.exists(source):
            make_frame(source, options, 1)
    if with_sequence:
        options = ["-d", "half", "--compression", "zip"]
        os.makedirs(os.path.join(folder, "seq"), exist_ok=True)
        for frame in range(1, SEQUENCE_FRAMES + 1):
            path = os.path.join(folder, "seq", "plate.%04d.exr" % frame)
            if not os.path.exists(path):
                make_frame(path, options, frame)
        os.makedirs(os.path.join(folder, "tiny"), exist_ok=True)
        tiny = os.path.join(folder, "tiny", "plate.0001.exr")
        if not os.path.exists(tiny):
            run(["oiiotool", "--pattern", "constant:color=0.5,0.5,0.5", "16x16", "3", *options, "-o", tiny])


def print_count(count, args):
    threads, s = count["threads"], count["sequence"]
    print("\n%d threads on %d CPUs (%s)" % (threads, threads, count["cpus"]))
    if count["formats"]:
        print("%-15s %8s %10s %9s %7s %9s %7s %10s" % (
            "format", "varnel s", "oiiotool s", "varnel/oi", "target", "oi best s", "threads", "varnel/best") +
            ("   %7s %8s %11s" % ("base s", "base/oi", "varnel/base") if args.base else ""))
    for row in count["formats"]:
        print("%-15s %8.3f %10.3f %9.2f %7s %9.3f %7d %10.2f" % (
            row["name"], row["varnel_s"], row["oiiotool_s"], row["varnel / oiiotool"], "<= %.1f" % FRAME_TARGET,
            row["oiiotool_best_s"], row["oiiotool_best_threads"], row["varnel / oiiotool best"]) +
            ("   %7.3f %8.2f %11.2f" % (row["base_s"], row["base / oiiotool"], row["varnel / base"]) if args.base else ""))
    if s:
        print("%d-frame half zip EXR sequence: varnel %.2f fps" % (s["frames"], s["varnel_fps"]))
        print("  oiiotool frame after frame %.2f fps: %.2fx (target >= %.2f)" % (
            s["oiiotool_serial_fps"], s["varnel / oiiotool serial"], SERIAL_TARGET))
        print("  xargs -P %d one-thread oiiotools %.2f fps: %.2fx (target >= %.2f)" % (
            threads, s["oiiotool_xargs_fps"], s["varnel / oiiotool xargs"], XARGS_TARGET))
        print("  one frame at a time (%s) %.2f fps: the pipeline %.2fx" % (
            s["serial_varnel"], s["serial_varnel_fps"], s["varnel / serial varnel"]))
        print("  codecs' CPU bound %.2f fps (%.2f CPU-s a frame over %d threads): varnel at %.0f%% (target >= %.0f%%)" % (
            s["cpu_bound_fps"], s["codec_cpu_s_per_frame"], threads, 100 * s["varnel / cpu bound"], 100 * BOUND_TARGET))
        print("  varnel's own CPU %.2f s a frame, %.1f threads busy on average" % (
            s["varnel_cpu_s_per_frame"], s["varnel_threads_busy"]))
        print("  peak memory %.0f MiB, %.2fx one frame's input and outputs (%.0f MiB)" % (
            s["peak_memory_bytes"] / 2**20, s["peak / frame"], s["frame_input_and_outputs_bytes"] / 2**20))
        print("  above the libraries' %.0f MiB (one 16x16 frame): %.2f frames (target <= 2)" % (
            s["libraries_peak_bytes"] / 2**20, s["peak above libraries / frame"]))


def print_summary(results):
    """The ratios side by side, one column per thread count."""
    counts = results["counts"]
    heads = " ".join("%13s" % ("%d threads" % count["threads"]) for count in counts)
    print("\n%-15s %s   target" % ("ratios", heads))
    if counts[0]["formats"]:
        print("one frame, varnel's time over oiiotool's (lower is better): same count / best count")
    for index, row in enumerate(counts[0]["formats"]):
        cells = " ".join("%13s" % ("%.2f / %.2f" % (count["formats"][index]["varnel / oiiotool"],
                                                      count["formats"][index]["varnel / oiiotool best"]))
                         for count in counts)
        print("%-15s %s   <= %.1f" % (row["name"], cells, FRAME_TARGET))
    if counts[0]["sequence"]:
        print("sequence, varnel's speed over oiiotool's (higher is better): serial / xargs -P N")
        cells = " ".join("%13s" % ("%.2f / %.2f" % (count["sequence"]["varnel / oiiotool serial"],
                                                      count["sequence"]["varnel / oiiotool xargs"]))
                         for count in counts)
        print("%-15s %s   >= %.1f / %.2f" % ("sequence", cells, SERIAL_TARGET, XARGS_TARGET))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("varnel")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", default="", help="thread counts, comma-separated (default: 2, half the CPUs, all)")
    parser.add_argument("--only", default="", help="formats to time, comma-separated (and 'sequence')")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--keep", help="folder for the test frames, kept between runs")
    parser.add_argument("--serial", help="a varnel to time the sequence against as it is (another build's); "
                        "without it, VARNEL itself with VARNEL_PIPELINE=0")
    parser.add_argument("--base", help="another build's varnel to time beside VARNEL on every format")
    args = parser.parse_args()
    if not shutil.which("oiiotool"):
        sys.exit("end_to_end: oiiotool is missing (Debian's openimageio-tools)")
    only = set(filter(None, args.only.split(",")))
    formats = [entry for entry in FORMATS if not only or entry[0] in only]
    with_sequence = not only or "sequence" in only
    available = sorted(os.sched_getaffinity(0))
    counts = thread_counts(args.threads, len(available))
    folder = args.keep or tempfile.mkdtemp(prefix="varnel-e2e-")
    os.makedirs(folder, exist_ok=True)
    make_frames(folder, formats, with_sequence)

    results = {"machine": {"cpus": len(available), "cpu_list": cpu_list(available), "threads": counts,
                           "frame": "%dx%d RGB" % (WIDTH, HEIGHT), "runs": args.runs},
               "targets": {"varnel / oiiotool": "<= %.1f" % FRAME_TARGET,
                           "varnel / oiiotool serial": ">= %.2f" % SERIAL_TARGET,
                           "varnel / oiiotool xargs": ">= %.2f" % XARGS_TARGET,
                           "varnel / cpu bound": ">= %.2f" % BOUND_TARGET},
               "counts": []}
    for threads in counts:
        cpus = available[:threads]
        results["counts"].append({
            "threads": threads, "cpus": cpu_list(cpus),
            "formats": [time_format(args, folder, name, ext, detail, threads, cpus)
                        for name, ext, _, detail in formats],
            "sequence": time_sequence(args, folder, threads, cpus) if with_sequence else None})

    if args.json:
        print(json.dumps(results, indent=2))
    else:
        print("end to end: %s, medians of %d runs; this process may use %d CPUs (%s)" % (
            results["machine"]["frame"], args.runs, len(available), results["machine"]["cpu_list"]))
        print("each command pinned to N CPUs and told N threads; oiiotool's outputs flushed (fsync) as varnel's are")
        for count in results["counts"]:
            print_count(count, args)
        print_summary(results)
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
