#!/usr/bin/env python3
"""Writes tests/data/hsv_colorsys.txt: colours and their HSV from Python's colorsys.

Each line is "r g b h s v". The colours are float32 values in [0, 1] whose largest and
smallest channels differ by at least 0.01, so that the grey threshold plays no part; the
HSV values are colorsys's, in double. Run again only to change the set of colours.
"""
import colorsys
import random
import struct
from pathlib import Path


def as_float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def main():
    rng = random.Random(20261222)
    lines = []
    while len(lines) < 3000:
        r, g, b = (as_float32(rng.random()) for _ in range(3))
        if max(r, g, b) - min(r, g, b) < 0.01:
            continue
        h, s, v = colorsys.rgb_to_hsv(r, g, b)
        lines.append(f"{r!r} {g!r} {b!r} {h!r} {s!r} {v!r}")
    out = Path(__file__).with_name("data") / "hsv_colorsys.txt"
    out.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
