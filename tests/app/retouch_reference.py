#!/usr/bin/env python3
"""The retouching round trip held against numpy: the effect mask as a blend evaluated
in float64, and the layer modes users know (Linear Light, Grain Merge) applied to the
layers varnel writes.

usage: retouch_reference.py VARNEL FOLDER
Exit 77 (skipped) when numpy or OpenImageIO's Python module is missing."""

import os
import subprocess
import sys

try:
    import numpy as np
    import OpenImageIO as oiio
except ImportError as missing:
    print(f"skipped: {missing.name} is not installed (Debian: python3-numpy, python3-openimageio)")
    sys.exit(77)

VARNEL, FOLDER = os.path.abspath(sys.argv[1]), sys.argv[2]
os.makedirs(FOLDER, exist_ok=True)
failures = []


def path(name):
    return os.path.join(FOLDER, name)


def write(name, pixels, channels):
    height, width, count = pixels.shape
    spec = oiio.ImageSpec(width, height, count, oiio.FLOAT)
    spec.channelnames = channels
    out = oiio.ImageOutput.create(path(name))
    assert out.open(path(name), spec), oiio.geterror()
    assert out.write_image(pixels.astype(np.float32)), out.geterror()
    out.close()


def read(name):
    image = oiio.ImageInput.open(path(name))
    assert image, oiio.geterror()
    pixels = image.read_image(oiio.FLOAT)
    names = list(image.spec().channelnames)
    image.close()
    return pixels.astype(np.float64), names


def varnel(*args):
    run = subprocess.run([VARNEL, *args], cwd=FOLDER, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"varnel {' '.join(args)} failed ({run.returncode}): {run.stderr}")


def check(name, actual, expected, tolerance):
    """Largest difference, relative to 1 + |expected|, at most `tolerance`."""
    error = np.abs(actual - expected) / (1.0 + np.abs(expected))
    worst = np.unravel_index(np.argmax(error), error.shape)
    print(f"{name}: largest relative difference {error[worst]:.3g} at {tuple(int(i) for i in worst)}")
    if not error[worst] <= tolerance:
        failures.append(f"{name}: {actual[worst]} vs {expected[worst]} at {worst}")


def exact(name, actual, expected):
    same = np.array_equal(actual.astype(np.float32).view(np.uint32), expected.astype(np.float32).view(np.uint32))
    print(f"{name}: {'bit for bit' if same else 'DIFFERS'}")
    if not same:
        failures.append(f"{name}: not bit for bit")


rng = np.random.default_rng(14)
height, width = 27, 45
ys, xs = np.mgrid[0:height, 0:width]
picture = np.empty((height, width, 4))
for c in range(3):
    picture[..., c] = 0.5 + 0.3 * np.sin(0.2 * xs + c) * np.cos(0.15 * ys) + 0.15 * rng.random((height, width))
picture[..., 3] = 0.6 + 0.4 * rng.random((height, width))
write("in.exr", picture, ["R", "G", "B", "A"])
source, _ = read("in.exr")

# The mask: a ramp from 0 to 1.25 across the frame (clamped to 1 for the blend), with a
# column of NaN, which counts as 0.
mask = np.tile(np.linspace(-0.25, 1.25, width, dtype=np.float32), (height, 1))
mask[:, 7] = np.nan
write("ramp.exr", mask[..., None], ["Y"])
m = np.clip(np.nan_to_num(mask.astype(np.float64), nan=0.0), 0.0, 1.0)[..., None]

render = ["in.exr", "--high", "2px", "--low", "6px", "--blend", "1.4"]
varnel(*render, "-o", "out.exr", "--lowfreq", "low.exr", "--highfreq", "high.exr")
varnel(*render, "-o", "out_m.exr", "--lowfreq", "low_m.exr", "--highfreq", "high_m.exr",
       "--mask", "ramp.exr", "--mask-outputs", "output,lowfreq,highfreq")
output, _ = read("out.exr")
low, _ = read("low.exr")
high, _ = read("high.exr")
neutral = high.copy()
neutral[..., :3] = 0.5
for label, reference, result in (("Output", source, output), ("LowFreq", source, low), ("HighFreq", neutral, high)):
    masked, _ = read({"Output": "out_m.exr", "LowFreq": "low_m.exr", "HighFreq": "high_m.exr"}[label])
    check(f"mask ramp on {label} against reference + m * (result - reference)", masked, reference + m * (result - reference), 4e-7)
    off = (m[..., 0] == 0.0)
    on = (m[..., 0] == 1.0)
    exact(f"mask 0 (and NaN) on {label} gives what it blends from", masked[off], reference[off])
    exact(f"mask 1 on {label} gives the output", masked[on], result[on])

# Blend 0.5 with High = Low: the layers recombine by Linear Light to the input, and
# varnel recombine is Linear Light in float.
varnel("in.exr", "--high", "4px", "--low", "4px", "--blend", "0.5", "-o", "out_ll.exr",
       "--lowfreq", "low_ll.exr", "--highfreq", "high_ll.exr")
low, _ = read("low_ll.exr")
high, _ = read("high_ll.exr")
linear_light = low[..., :3] + 2.0 * (high[..., :3] - 0.5)
check("Linear Light of Blend 0.5 layers against the input", linear_light, source[..., :3], 1e-6)
varnel("recombine", "--lowfreq", "low_ll.exr", "--highfreq", "high_ll.exr", "-o", "rec_ll.exr")
recombined, _ = read("rec_ll.exr")
check("varnel recombine against Linear Light", recombined[..., :3], linear_light, 2.5e-7)

# Blend 1 with High = Low: the detail is the plain difference, and Grain Merge gives the
# input back.
varnel("in.exr", "--high", "4px", "--low", "4px", "--blend", "1", "-o", "out_gm.exr",
       "--lowfreq", "low_gm.exr", "--highfreq", "high_gm.exr")
low, _ = read("low_gm.exr")
high, _ = read("high_gm.exr")
check("Grain Merge of Blend 1 layers against the input", low[..., :3] + high[..., :3] - 0.5, source[..., :3], 1e-6)

# The blend is baked into HighFreq: scaling the detail about 0.5 by 3 turns Blend 0.3
# layers into Blend 0.9 ones, and their recombine into the Blend 0.9 render.
varnel("in.exr", "--high", "2px", "--low", "7px", "--blend", "0.3", "--lowfreq", "low_b.exr", "--highfreq", "high_b.exr")
varnel("in.exr", "--high", "2px", "--low", "7px", "--blend", "0.9", "-o", "out_b.exr")
high, names = read("high_b.exr")
high[..., :3] = 0.5 + (high[..., :3] - 0.5) * 3.0
write("high_b3.exr", high, names)
varnel("recombine", "--lowfreq", "low_b.exr", "--highfreq", "high_b3.exr", "-o", "rec_b.exr")
recombined, _ = read("rec_b.exr")
expected, _ = read("out_b.exr")
check("Blend 0.3 detail scaled by 3 about 0.5, recombined, against the Blend 0.9 render", recombined, expected, 1e-6)

if failures:
    sys.exit("FAILED:\n  " + "\n  ".join(failures))
print("all retouching references hold")
