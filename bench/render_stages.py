#!/usr/bin/env python3
"""The render as each face runs it, against the bench's render with kept images.

On one 3840x2160 RGBA float frame at High 0.005, Low 0.01 (sigmas 19.2 and 38.4 pixels),
at 2 threads, half the CPUs and all of them (each pinned to that many CPUs):
- varnel: the render stage of its --report, one frame per process, each process started
  once the memory the last one freed has settled (a new process's memory is fresh);
- varnel serve: the seconds of its first full-size render and of the later ones, between
  proxy renders as a slider drag makes them;
- the library: varnel::Tool::Render into new outputs and into kept ones, and the tool's
  render alone (host images in and out), from bench/ApiBench.cpp;
- the bench's render with kept images (render/19,38 of varnel_bench), the reference.
Runs every face beside the reference in rounds and prints the medians, and the median of
each round's ratio to the reference (target: at most 1.2 for the render itself).

usage: render_stages.py BUILD [--runs N] [--threads LIST] [--json]
BUILD is a Release build folder with varnel, varnel_bench and varnel_api_bench
(`bash scripts/bench.sh --stages` builds them in build-bench/ and runs this)."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SETTLE_SECONDS = 3  # the machine takes back freed memory within about two seconds
HIGH, LOW = "0.005", "0.01"


def pinned(cpus):
    return ["taskset", "-c", ",".join(str(c) for c in cpus)]


def cli_render(build, frame, cpus, runs, folder):
    seconds = []
    for _ in range(runs):
        time.sleep(SETTLE_SECONDS)
        done = subprocess.run(pinned(cpus) + [os.path.join(build, "varnel"), "--threads", str(len(cpus)), frame,
                                              "--high", HIGH, "--low", LOW, "-q", "--report", "-",
                                              "-o", os.path.join(folder, "o.exr"), "--lowfreq", os.path.join(folder, "l.exr"),
                                              "--highfreq", os.path.join(folder, "h.exr")],
                              capture_output=True, text=True, check=True)
        seconds.append(json.loads(done.stdout)["frames"][0]["seconds"]["render"])
    return statistics.median(seconds)


def serve_renders(build, frame, cpus, rounds):
    """The first full-size render's seconds, and the median of the later ones."""
    time.sleep(SETTLE_SECONDS)
    server = subprocess.Popen(pinned(cpus) + [os.path.join(build, "varnel"), "serve", frame, "--threads", str(len(cpus))],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        address = None
        while address is None:
            line = server.stdout.readline()
            if not line:
                sys.exit("render_stages: varnel serve ended before it printed its address")
            address = re.search(r"(http://[^/\s]+)/\S*token=([0-9A-Za-z_-]+)", line)
        base, token = address.group(1), address.group(2)

        def render(proxy, blend):
            body = {"settings": {"High": HIGH, "Low": LOW, "Blend": blend}, "proxy": proxy}
            request = urllib.request.Request(base + "/api/render?token=" + token, data=json.dumps(body).encode(),
                                             headers={"Content-Type": "application/json", "X-Varnel-Token": token})
            return json.load(urllib.request.urlopen(request))["seconds"]

        full = []
        for round in range(rounds):
            for step in range(4):
                render(True, "0.%d" % (step + 1))
            full.append(render(False, "0.%d" % (round + 5)))
        return full[0], statistics.median(full[1:])
    finally:
        server.terminate()
        server.wait()


def library(build, cpus, runs):
    done = subprocess.run(pinned(cpus) + [os.path.join(build, "bench", "varnel_api_bench"), str(runs), HIGH, LOW, "1"],
                          capture_output=True, text=True, check=True, env=dict(os.environ, VARNEL_THREADS=str(len(cpus))))
    return {name: float(value) for name, value in (line.split() for line in done.stdout.splitlines())}


def bench_render(build, cpus):
    done = subprocess.run(pinned(cpus) + [os.path.join(build, "bench", "varnel_bench"), "--no-peers", "--json",
                                          "--benchmark_filter=^render/19,38/"],
                          capture_output=True, text=True, check=True, env=dict(os.environ, VARNEL_THREADS=str(len(cpus))))
    render = json.loads(done.stdout)["medians_ms"].get("render/19,38", {}).get("all_threads")
    if render is None:
        sys.exit("render_stages: varnel_bench gave no render/19,38 figure")
    return render / 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", help="thread counts, comma-separated (default 2, half the CPUs, all of them)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    counts = [int(n) for n in args.threads.split(",")] if args.threads else [2, max(2, len(cpus) // 2), len(cpus)]
    counts = sorted({min(n, len(cpus)) for n in counts})
    folder = tempfile.mkdtemp(prefix="varnel-stages-")
    frame = os.path.join(folder, "frame.exr")
    subprocess.run(["oiiotool", "--pattern", "fill:topleft=0.05,0.1,0.2,1:topright=0.9,0.6,0.3,1:bottomleft=0.2,0.5,0.1,1:"
                    "bottomright=0.7,0.8,0.9,1", "3840x2160", "4", "--noise:type=gaussian:mean=0:stddev=0.04:seed=1",
                    "-d", "float", "--compression", "none", "-o", frame], check=True)
    rows = []
    for count in counts:
        use = cpus[-count:]
        # Rounds of every face beside the reference, each round's ratios its own, so that a
        # change of the machine's load between rounds does not enter them.
        rounds = []
        for _ in range(args.runs):
            reference = bench_render(args.build, use)
            first, later = serve_renders(args.build, frame, use, 4)
            api = library(args.build, use, 5)
            rounds.append({"bench_render_s": reference, "varnel_render_stage_s": cli_render(args.build, frame, use, 1, folder),
                           "serve_first_full_s": first, "serve_later_full_s": later,
                           "library_tool_render_s": api["render"], "library_kept_outputs_s": api["library"],
                           "library_new_outputs_s": api["fresh"]})
        row = {"threads": count}
        for key in rounds[0]:
            row[key] = statistics.median(r[key] for r in rounds)
            if key != "bench_render_s":
                row[key.replace("_s", "_ratio")] = statistics.median(r[key] / r["bench_render_s"] for r in rounds)
        rows.append(row)
    if args.json:
        print(json.dumps(rows, indent=2))
        return
    print("render of a 3840x2160 RGBA float frame at sigmas 19.2 and 38.4, %d rounds: medians, and the median ratio "
          "to the bench's render with kept images" % args.runs)
    names = [("varnel_render_stage_s", "varnel --report render stage"), ("serve_first_full_s", "serve, first full render"),
             ("serve_later_full_s", "serve, later full renders"), ("library_tool_render_s", "library, tool render"),
             ("library_kept_outputs_s", "Tool::Render, kept outputs"), ("library_new_outputs_s", "Tool::Render, new outputs")]
    for row in rows:
        print("\n%d threads: bench render %.4f s" % (row["threads"], row["bench_render_s"]))
        for key, label in names:
            print("  %-32s %8.4f s  %5.2fx" % (label, row[key], row[key.replace("_s", "_ratio")]))


if __name__ == "__main__":
    main()
