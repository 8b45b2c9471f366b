#!/usr/bin/python3
"""The Python module's in-process call on a 3840x2160 RGBA float frame, side by side in
one run with the library's C++ render (bench/ApiBench.cpp: the tool's render alone, and
varnel::Tool::Render with its copies in and out, into new outputs and kept ones, and
Tool::Recombine of the layers) and with the same separation written
with numpy and scipy.ndimage.gaussian_filter. Prints medians and their ratios.

    bench/python_bench.py [--build build-bench] [--repeats 7]
    bash scripts/bench.sh --python       # builds build-bench/ and runs this
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np


def median_seconds(repeats, call):
    call()  # warm-up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def separate_with_scipy(image, high, low, blend):
    """The tool's RGB separation (README: What the sizes mean) in numpy and scipy:
    Gaussian blurs of sigma size * width clamped at the edges over ceil(4 sigma)."""
    from scipy.ndimage import gaussian_filter
    width = image.shape[1]

    def blur(sigma):
        return gaussian_filter(image, sigma=(sigma * width, sigma * width, 0), mode="nearest", truncate=4.0)

    lowfreq = blur(low)
    detail = (image - blur(high)) * np.float32(blend) + np.float32(0.5)
    output = lowfreq + np.float32(2) * (detail - np.float32(0.5))
    detail[..., 3] = image[..., 3]
    output[..., 3] = image[..., 3]
    return output, lowfreq, detail


def cxx_medians(build, repeats, high, low, blend):
    run = subprocess.run([os.path.join(build, "bench", "varnel_api_bench"), str(repeats), str(high), str(low), str(blend)],
                         capture_output=True, text=True, check=True)
    return {name: float(value) for name, value in (line.split() for line in run.stdout.splitlines())}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench", help="the Release build folder (default build-bench)")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--scipy-repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, help="VARNEL_THREADS for both sides (default: every CPU)")
    args = parser.parse_args()
    if args.threads:
        os.environ["VARNEL_THREADS"] = str(args.threads)  # before the module's pool starts
    sys.path.insert(0, os.path.join(args.build, "python"))
    import varnel

    high, low, blend = 0.005, 0.01, 1.0  # sigmas 19.2 and 38.4 pixels
    image = np.random.default_rng(1).uniform(0, 1, (2160, 3840, 4)).astype(np.float32)
    print(f"frame 3840x2160 RGBA float32, High {high} Low {low} Blend {blend} (sigmas {high * 3840:g} and "
          f"{low * 3840:g} pixels), {len(os.sched_getaffinity(0))} CPUs, threads {args.threads or 'all'}, medians of {args.repeats}")

    # Rounds of C++ then Python, each a median of its own: a ratio per round, side by
    # side, so that a change of the machine's load between rounds does not enter it.
    kept = tuple(np.empty_like(image) for _ in range(3))
    rounds = []
    for _ in range(args.rounds):
        cxx = cxx_medians(args.build, args.repeats, high, low, blend)
        cxx["python"] = median_seconds(args.repeats, lambda: varnel.separate(image, high=high, low=low, blend=blend))
        cxx["python_out"] = median_seconds(
            args.repeats, lambda: varnel.separate(image, high=high, low=low, blend=blend, out=kept))
        _, lowfreq, highfreq = varnel.separate(image, high=high, low=low, blend=blend)
        cxx["python_recombine"] = median_seconds(
            args.repeats, lambda: varnel.recombine(lowfreq, highfreq, out=kept[0]))
        rounds.append(cxx)

    def middle(values):
        return sorted(values)[len(values) // 2]

    def figure(name):
        return middle([r[name] for r in rounds])

    def ratio(a, b):
        return middle([r[a] / r[b] for r in rounds])

    scipy_seconds = median_seconds(args.scipy_repeats, lambda: separate_with_scipy(image, high, low, blend))
    ours = varnel.separate(image, high=high, low=low, blend=blend)
    theirs = separate_with_scipy(image, high, low, blend)
    largest = max(float(np.abs(a - b).max()) for a, b in zip(ours, theirs))

    print(f"medians over {args.rounds} rounds:")
    print(f"  C++ tool render (host images)      {figure('render'):8.4f} s")
    print(f"  C++ Tool::Render, new outputs      {figure('fresh'):8.4f} s")
    print(f"  C++ Tool::Render, kept outputs     {figure('library'):8.4f} s")
    print(f"  C++ Tool::Render, returned buffers {figure('returned'):8.4f} s")
    print(f"  Python varnel.separate             {figure('python'):8.4f} s")
    print(f"  Python varnel.separate(out=...)    {figure('python_out'):8.4f} s")
    print(f"  C++ Tool::Recombine, kept output   {figure('recombine'):8.4f} s")
    print(f"  Python varnel.recombine(out=...)   {figure('python_recombine'):8.4f} s")
    print(f"  numpy + scipy.ndimage              {scipy_seconds:8.4f} s   (largest difference from varnel {largest:.2g})")
    print("ratios (median of the rounds' ratios):")
    print(f"  Python / C++, kept outputs (out=)  {ratio('python_out', 'library'):.3f}  (target <= 1.05)")
    print(f"  Python / C++, new outputs          {ratio('python', 'fresh'):.3f}  (target <= 1.05)")
    print(f"  Python new / C++ kept outputs      {ratio('python', 'library'):.3f}")
    print(f"  Python / C++ recombine, kept output {ratio('python_recombine', 'recombine'):.3f}")
    print(f"  copies: C++ Tool::Render / tool render {ratio('library', 'render'):.3f}")
    print(f"  speed: scipy / Python              {scipy_seconds / figure('python'):.1f}x")


if __name__ == "__main__":
    main()
