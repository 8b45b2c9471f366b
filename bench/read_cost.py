#!/usr/bin/env python3
"""The cost of isolated decoding, per frame, as a share of the frame's end-to-end time.

Two inputs: a 3840x2160 half-float zip EXR and a 512x512 8-bit RGBA PNG. For each, the
same open-and-read of the file into a host image, with the decoding in a child process
(as varnel runs it) and in process (varnel_read_bench), in alternating programs; then
varnel's whole run on the file (Output, LowFreq and HighFreq) and `oiiotool` reading the
file to the null output (less its start, `oiiotool --info`). Medians of every run,
measured side by side in one run.

With several build folders (a change and what it changes), their runs alternate, so
that their figures stand side by side under the same load.

usage: read_cost.py BUILD_DIR [BUILD_DIR ...] [--runs N] [--end-runs N] [--keep DIR]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SETTINGS = ["--high", "3px", "--low", "12px", "--blend", "0.6"]


def wall(command, may_fail=False):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0 and may_fail:
        return float("nan")
    if done.returncode != 0:
        sys.exit("read_cost: failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr.decode()))
    return seconds * 1e3


def make_inputs(folder):
    exr = os.path.join(folder, "plate.exr")
    png = os.path.join(folder, "small.png")
    pattern = ("fill:topleft=0.05,0.1,0.2,1:topright=0.9,0.6,0.3,0.8:bottomleft=0.2,0.5,0.1,0.6:"
               "bottomright=0.7,0.8,0.9,1")
    wall(["oiiotool", "--pattern", pattern, "3840x2160", "4", "--pattern", "noise:type=gaussian:mean=0:stddev=0.02",
          "3840x2160", "4", "--add", "-d", "half", "--compression", "zip", "-o", exr])
    wall(["oiiotool", "--pattern", pattern, "512x512", "4", "--pattern", "noise:type=gaussian:mean=0:stddev=0.05",
          "512x512", "4", "--add", "-d", "uint8", "-o", png])
    return [("4K half zip EXR", exr), ("512x512 RGBA PNG", png)]


def bench_runs(bench, mode, path, runs):
    out = subprocess.run([bench, mode, path, str(runs), "40"], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("read_cost: %s %s failed: %s" % (mode, path, out.stderr))
    lines = [tuple(float(v) for v in line.split()) for line in out.stdout.splitlines()]
    return lines[1:]  # the first run pays for the library's first use


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--end-runs", type=int, default=3, help="whole varnel runs a build and input")
    parser.add_argument("--keep")
    parser.add_argument("--only", help="inputs whose name holds this")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="read_cost.")
    os.makedirs(folder, exist_ok=True)
    inputs = make_inputs(folder)
    if args.only:
        inputs = [i for i in inputs if args.only in i[0]]
    print("%-18s %-10s %9s %9s %9s %9s %7s %9s %9s" % ("input", "build", "iso_ms", "inproc_ms", "cost_ms", "varnel_ms",
                                                       "share", "oiio_ms", "read/oiio"))
    for name, path in inputs:
        figures = {build: {"iso": [], "inp": [], "end": []} for build in args.builds}
        oiio, start = [], []
        for _ in range(3):
            for build in args.builds:
                bench = os.path.join(build, "bench", "varnel_read_bench")
                figures[build]["iso"] += bench_runs(bench, "isolated", path, args.runs)
                figures[build]["inp"] += bench_runs(bench, "inprocess", path, args.runs)
        for run in range(args.end_runs):
            for build in args.builds:
                varnel = os.path.join(build, "varnel")
                out = os.path.join(folder, "out.%d.exr" % (run % 2))
                figures[build]["end"].append(wall([varnel, "-q", path, "-o", out, "--lowfreq", out + ".low.exr",
                                                   "--highfreq", out + ".high.exr"] + SETTINGS))
            # The null output takes some formats only (EXR, not PNG): nan for the others.
            oiio.append(wall(["oiiotool", path, "-o", os.path.join(folder, "out.null")], may_fail=True))
            start.append(wall(["oiiotool", "--info", path]))
        oiio_read = statistics.median(oiio) - statistics.median(start)
        for build in args.builds:
            f = figures[build]
            iso = statistics.median(o + r for o, r in f["iso"])
            inp = statistics.median(o + r for o, r in f["inp"])
            end = statistics.median(f["end"])
            print("%-18s %-10s %9.2f %9.2f %9.2f %9.1f %6.1f%% %9.2f %9.2f" % (
                name, os.path.basename(os.path.dirname(os.path.abspath(build)) if os.path.basename(build) == "build"
                                       else build)[:10], iso, inp, iso - inp, end, 100 * (iso - inp) / end,
                oiio_read, iso / oiio_read))
            print("  open: isolated %.2f ms, in process %.2f ms; read: isolated %.2f ms, in process %.2f ms" %
                  (statistics.median(o for o, _ in f["iso"]), statistics.median(o for o, _ in f["inp"]),
                   statistics.median(r for _, r in f["iso"]), statistics.median(r for _, r in f["inp"])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
