#!/usr/bin/python3
"""The GIMP plug-in's time on a 4K layer against GIMP's own Filters > Enhance >
Wavelet-decompose on the same layer, in one gimp-console batch per CPU set (2 CPUs, half
of them, all), so that both run side by side on the same machine state. Each filter runs
on a fresh copy of the image, several times, timed inside GIMP from the call to its
return (the layers made, masks included). Prints the median of each and their ratio.

usage: gimp_filter.py BUILD [--repeats N] [--width W --height H]
BUILD is a build folder with the plug-in (BUILD/gimp/plug-ins/varnel/varnel)."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

import numpy as np
import OpenImageIO as oiio

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "samples", "astronaut.png")

SCHEME = r"""
(define (elapsed from)
  (let ((now (gettimeofday)))
    (+ (- (car now) (car from)) (/ (- (cadr now) (cadr from)) 1000000.0))))
(define (timed source run)
  (let* ((image (car (gimp-image-duplicate source)))
         (layer (car (gimp-image-get-active-layer image)))
         (start (gettimeofday)))
    (run image layer)
    (let ((seconds (elapsed start)))
      (gimp-image-delete image)
      seconds)))
(define (main input report repeats)
  (let* ((source (car (gimp-file-load RUN-NONINTERACTIVE input input)))
         (port (open-output-file report)))
    (let loop ((k 0))
      (when (< k repeats)
        (write (list 'wavelet (timed source (lambda (image layer)
                 (plug-in-wavelet-decompose RUN-NONINTERACTIVE image layer 5 1 1)))) port)
        (write (list 'varnel (timed source (lambda (image layer)
                 (plug-in-varnel-separate RUN-NONINTERACTIVE image layer 0 1 1 1 10.0 0.5 10.0 1 1 1 1)))) port)
        (newline port)
        (loop (+ k 1))))
    (close-output-port port)))
"""


def cpu_sets():
    cpus = sorted(os.sched_getaffinity(0))
    sets = {2: cpus[:2], max(1, len(cpus) // 2): cpus[:max(1, len(cpus) // 2)], len(cpus): cpus}
    return sorted(sets.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--width", type=int, default=3840)
    parser.add_argument("--height", type=int, default=2160)
    args = parser.parse_args()
    plugins = os.path.join(os.path.abspath(args.build), "gimp", "plug-ins")
    if not os.path.exists(os.path.join(plugins, "varnel", "varnel")):
        sys.exit(f"gimp_filter: no plug-in in {plugins} (build the target varnel_gimp)")
    work = tempfile.mkdtemp(prefix="varnel-gimp-bench-")
    layer = os.path.join(work, "layer.png")
    resized = oiio.ImageBufAlgo.resize(oiio.ImageBuf(SAMPLE), roi=oiio.ROI(0, args.width, 0, args.height, 0, 1, 0, 3))
    resized.write(layer, oiio.UINT8)
    script = os.path.join(work, "bench.scm")
    with open(script, "w") as out:
        out.write(SCHEME)
    print(f"{args.width}x{args.height} RGB 8-bit layer; wavelet-decompose: 5 scales, group, masks; "
          f"varnel: High = Low = 10px, Blend 0.5, masks; median of {args.repeats}")
    print(f"{'CPUs':>5} {'wavelet s':>10} {'varnel s':>9} {'wavelet / varnel':>17}")
    for count, cpus in cpu_sets():
        home = tempfile.mkdtemp(dir=work)
        with open(os.path.join(home, "gimprc"), "w") as rc:
            rc.write(f'(plug-in-path "{plugins}:/usr/lib/gimp/2.0/plug-ins")\n(num-processors {count})\n')
        report = os.path.join(work, f"report-{count}.txt")
        call = f'(begin (load "{script}") (main "{layer}" "{report}" {args.repeats}))'
        subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), "gimp-console", "-i", "-d", "-f",
                        "-b", call, "-b", "(gimp-quit 0)"], env=dict(os.environ, GIMP2_DIRECTORY=home),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times = {"wavelet": [], "varnel": []}
        for name, seconds in re.findall(r"\((\w+) ([0-9.e+-]+)\)", open(report).read()):
            times[name].append(float(seconds))
        wavelet, varnel = statistics.median(times["wavelet"]), statistics.median(times["varnel"])
        print(f"{count:>5} {wavelet:>10.2f} {varnel:>9.2f} {wavelet / varnel:>17.1f}")


if __name__ == "__main__":
    main()
