#!/usr/bin/env python3
"""What users wait for: varnel on whole files against oiiotool doing the same IO.

For each format of the table, one 3840x2160 frame: varnel reading it and writing Output,
LowFreq and HighFreq, against `oiiotool` reading the same file and writing the same three
outputs (the detail as float where varnel writes float). Then a 10-frame half-float zip
EXR sequence: varnel's frames per second against oiiotool doing the same IO one frame
after another, and against the codecs' CPU bound (oiiotool's CPU-seconds per frame over
the thread count), and against varnel running its frames one at a time (VARNEL_PIPELINE=0,
or another build's varnel given with --serial); and the sequence's peak memory against
one frame's input and outputs, as it is and above what the libraries hold (the same run
on one 16x16 frame). The commands of a comparison run in turn, several times;
the figures are medians and their ratios, measured in one run.

usage: end_to_end.py VARNEL [--runs N] [--only NAME,...] [--json] [--keep DIR] [--serial VARNEL] [--base VARNEL]

With --base, another build's varnel is timed in turn with the two on every format, and
its ratio to oiiotool and varnel's to it are given beside.
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 3840, 2160
SEQUENCE_FRAMES = 10

# name, extension, oiiotool options for the input's type and compression, detail as float
FORMATS = [
    ("exr-float-none", "exr", ["-d", "float", "--compression", "none"], True),
    ("exr-half-zip", "exr", ["-d", "half", "--compression", "zip"], True),
    ("exr-half-piz", "exr", ["-d", "half", "--compression", "piz"], True),
    ("exr-half-dwaa", "exr", ["-d", "half", "--compression", "dwaa"], True),
    ("tiff16-none", "tif", ["-d", "uint16", "--compression", "none"], True),
    ("tiff16-lzw", "tif", ["-d", "uint16", "--compression", "lzw"], True),
    ("dpx-10bit", "dpx", ["-d", "uint10"], True),
    ("jpeg", "jpg", ["-d", "uint8", "--quality", "95"], False),
    ("png16", "png", ["-d", "uint16"], False),
]

SETTINGS = ["--high", "3px", "--low", "12px", "--blend", "0.6"]


def run(command):
    """Seconds of wall clock and of CPU (user + system) that one command took. The disk
    is settled first (untimed): otherwise a command that leaves its files to the page
    cache (oiiotool does not flush them) has the next one's flushes wait behind its
    write-back."""
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("end_to_end: failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr.decode()))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def make_frame(path, options, seed):
    # A plate-like frame: smooth gradients under fine noise, so codecs work as on film.
    run(["oiiotool", "--pattern", "fill:topleft=0.05,0.1,0.2:topright=0.9,0.6,0.3:bottomleft=0.2,0.5,0.1:"
         "bottomright=0.7,0.8,0.9", "%dx%d" % (WIDTH, HEIGHT), "3",
         "--noise:type=gaussian:mean=0:stddev=0.04:seed=%d" % seed, *options, "-o", path])


def in_turn(commands, runs):
    """Medians of wall clock and CPU seconds of each command, the commands run in turn."""
    times = [([], []) for _ in commands]
    for _ in range(runs):
        for command, (walls, cpus) in zip(commands, times):
            wall, cpu = run(command)
            walls.append(wall)
            cpus.append(cpu)
    return [(statistics.median(walls), statistics.median(cpus)) for walls, cpus in times]


def peak_memory(command):
    """The largest resident set, in bytes, of the command's processes (GNU time's count)."""
    done = subprocess.run(["/usr/bin/time", "-v", *command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("end_to_end: failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr))
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) * 1024
    sys.exit("end_to_end: /usr/bin/time -v gave no peak memory")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("varnel")
    parser.add_argument("--runs", type=int, default=5)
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
    folder = args.keep or tempfile.mkdtemp(prefix="varnel-e2e-")
    os.makedirs(folder, exist_ok=True)
    threads = len(os.sched_getaffinity(0))
    results = {"machine": {"threads": threads, "frame": "%dx%d RGB" % (WIDTH, HEIGHT), "runs": args.runs},
               "formats": [], "sequence": None}

    for name, ext, options, float_detail in FORMATS:
        if only and name not in only:
            continue
        source = os.path.join(folder, "%s.%s" % (name, ext))
        if not os.path.exists(source):
            make_frame(source, options, 1)
        out = lambda layer: os.path.join(folder, "%s-%s.%s" % (name, layer, ext))
        varnel = [args.varnel, source, *SETTINGS, "-q", "-o", out("output"), "--lowfreq", out("low"),
                  "--highfreq", out("high")]
        detail = ["-d", "float"] if float_detail else []
        oiiotool = ["oiiotool", source, "-o", out("o-output"), "-o", out("o-low"), *detail, "-o", out("o-high")]
        commands = [varnel, oiiotool] + ([[args.base] + varnel[1:]] if args.base else [])
        medians = in_turn(commands, args.runs)
        ours, theirs = medians[0][0], medians[1][0]
        row = {"name": name, "varnel_s": ours, "oiiotool_s": theirs, "ratio": ours / theirs}
        if args.base:
            base = medians[2][0]
            row.update({"base_s": base, "base / oiiotool": base / theirs, "varnel / base": ours / base})
        results["formats"].append(row)

    if not only or "sequence" in only:
        sequence = os.path.join(folder, "seq")
        os.makedirs(sequence, exist_ok=True)
        options = ["-d", "half", "--compression", "zip"]
        for frame in range(1, SEQUENCE_FRAMES + 1):
            path = os.path.join(sequence, "plate.%04d.exr" % frame)
            if not os.path.exists(path):
                make_frame(path, options, frame)
        varnel = [args.varnel, os.path.join(sequence, "plate.#.exr"), "--frames", "1-%d" % SEQUENCE_FRAMES, *SETTINGS,
                  "-q", "-o", os.path.join(sequence, "out.#.exr"), "--lowfreq", os.path.join(sequence, "low.#.exr"),
                  "--highfreq", os.path.join(sequence, "high.#.exr")]
        script = "; ".join(
            "oiiotool %s -o %s -o %s -d float -o %s" % tuple(
                os.path.join(sequence, "%s.%04d.exr" % (layer, frame))
                for layer in ("plate", "o-out", "o-low", "o-high"))
            for frame in range(1, SEQUENCE_FRAMES + 1))
        serial = ([args.serial] + varnel[1:]) if args.serial else ["env", "VARNEL_PIPELINE=0", *varnel]
        (ours, our_cpu), (one, _), (theirs, cpu) = in_turn([varnel, serial, ["sh", "-c", script]], max(2, args.runs // 2))
        cpu_per_frame = cpu / SEQUENCE_FRAMES
        bound_fps = threads / cpu_per_frame
        # One frame's input and its three outputs as the render holds them: four floats a pixel.
        frame_bytes = 4 * WIDTH * HEIGHT * 4 * 4
        peak = peak_memory(varnel)
        # What the libraries hold whatever the frames: the same run on one tiny frame.
        tiny = os.path.join(folder, "tiny")
        os.makedirs(tiny, exist_ok=True)
        if not os.path.exists(os.path.join(tiny, "plate.0001.exr")):
            run(["oiiotool", "--pattern", "constant:color=0.5,0.5,0.5", "16x16", "3", *options, "-o",
                 os.path.join(tiny, "plate.0001.exr")])
        libraries = peak_memory([args.varnel, os.path.join(tiny, "plate.#.exr"), "--frames", "1", *SETTINGS, "-q",
                                 "-o", os.path.join(tiny, "out.#.exr"), "--lowfreq", os.path.join(tiny, "low.#.exr"),
                                 "--highfreq", os.path.join(tiny, "high.#.exr")])
        results["sequence"] = {
            "frames": SEQUENCE_FRAMES, "varnel_fps": SEQUENCE_FRAMES / ours, "oiiotool_serial_fps": SEQUENCE_FRAMES / theirs,
            "serial_varnel_fps": SEQUENCE_FRAMES / one, "serial_varnel": args.serial or "VARNEL_PIPELINE=0",
            "codec_cpu_s_per_frame": cpu_per_frame, "cpu_bound_fps": bound_fps,
            "varnel_cpu_s_per_frame": our_cpu / SEQUENCE_FRAMES, "varnel_threads_busy": our_cpu / ours,
            "varnel / oiiotool serial": theirs / ours, "varnel / serial varnel": one / ours,
            "varnel / cpu bound": (SEQUENCE_FRAMES / ours) / bound_fps,
            "peak_memory_bytes": peak, "frame_input_and_outputs_bytes": frame_bytes,
            "peak / frame": peak / frame_bytes, "libraries_peak_bytes": libraries,
            "peak above libraries / frame": (peak - libraries) / frame_bytes}

    if args.json:
        print(json.dumps(results, indent=2))
    else:
        print("end to end: %s, %d threads, medians of %d runs" % (results["machine"]["frame"], threads, args.runs))
        print("%-18s %10s %10s %16s   target" % ("format", "varnel s", "oiiotool s", "varnel/oiiotool") +
              ("   %8s %14s %12s" % ("base s", "base/oiiotool", "varnel/base") if args.base else ""))
        for row in results["formats"]:
            print("%-18s %10.3f %10.3f %16.2f   <= 1.0" % (row["name"], row["varnel_s"], row["oiiotool_s"], row["ratio"]) +
                  ("     %8.3f %14.2f %12.2f" % (row["base_s"], row["base / oiiotool"], row["varnel / base"])
                   if args.base else ""))
        s = results["sequence"]
        if s:
            print("\n%d-frame half zip EXR sequence:" % s["frames"])
            print("  varnel %.2f fps, oiiotool serial %.2f fps: %.2fx (target >= 1.8)" % (
                s["varnel_fps"], s["oiiotool_serial_fps"], s["varnel / oiiotool serial"]))
            print("  one frame at a time (%s) %.2f fps: the pipeline %.2fx" % (
                s["serial_varnel"], s["serial_varnel_fps"], s["varnel / serial varnel"]))
            print("  codecs' CPU bound %.2f fps (%.2f CPU-s a frame over %d threads): varnel at %.0f%% (target >= 80%%)" % (
                s["cpu_bound_fps"], s["codec_cpu_s_per_frame"], threads, 100 * s["varnel / cpu bound"]))
            print("  varnel's own CPU %.2f s a frame, %.1f threads busy on average" % (
                s["varnel_cpu_s_per_frame"], s["varnel_threads_busy"]))
            print("  peak memory %.0f MiB, %.2fx one frame's input and outputs (%.0f MiB)" % (
                s["peak_memory_bytes"] / 2**20, s["peak / frame"], s["frame_input_and_outputs_bytes"] / 2**20))
            print("  above the libraries' %.0f MiB (one 16x16 frame): %.2f frames (target <= 2)" % (
                s["libraries_peak_bytes"] / 2**20, s["peak above libraries / frame"]))
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
