#!/usr/bin/python3
"""varnel's GIMP filter (plug-in-varnel-separate) run in GIMP itself: one gimp-console run
(tests/gimp/filter.scm) loads each input, exports its layer as GIMP holds it, runs the
filter, and exports the LowFreq layer and GIMP's own merging of the visible stack. varnel
then runs on the exported layer with the same settings, so that GIMP's loader is out of
the comparison, and OpenImageIO reads every file back. Checks per case: the layer tree
(names, order, modes, blend and composite spaces for the image's precision, alpha
channels, masks, offsets, the source's visibility), the merged picture against varnel's
Output (with High = Low and Blend 0.5, against the source itself) and the LowFreq layer
against varnel's LowFreq; and that settings the filter cannot show are refused with a
message and add nothing. Prints one row per case and check with the largest and mean
difference: codes of an integer image; in a float one, premultiplied colour relative to
1 + its size and alpha absolute.

usage: filter.py VARNEL PLUG-IN-FOLDER FOLDER
Exit 77 (skipped) when gimp-console is not on PATH, unless $CI is set (then it fails)."""

import concurrent.futures
import dataclasses
import os
import shutil
import subprocess
import sys
import time

try:
    import numpy as np
    import OpenImageIO as oiio
except ImportError as missing:
    sys.exit(f"filter: {missing.name} is not installed (Debian: python3-numpy, python3-openimageio)")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "layered"))
from gimp_batch import gimp_environment, nested, start_gimp  # noqa: E402
from pictures import HEIGHT, WIDTH, read, write_picture  # noqa: E402

VARNEL, PLUG_INS, FOLDER = None, None, None  # from the command line
OFFSET = (3, 2)  # where filter.scm puts the source layer on a larger canvas
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:")
failures = []


@dataclasses.dataclass
class Input:
    file: str
    channels: int
    format: object   # OpenImageIO's type of the file's values
    precision: int   # what GIMP makes of the file: gimp-image-get-precision
    top: int         # largest code of an integer precision, 0 for float
    linear: bool     # GIMP's precision is linear: the filter's blend space is then linear


# 8 and 16 bit PNG open perceptual; OpenImageIO's float TIFF (no profile) opens as float
# perceptual and EXR as float linear, so both blend spaces are checked in float.
INPUTS = [
    Input("rgb8.png", 3, oiio.UINT8, 150, 255, False),
    Input("rgba8.png", 4, oiio.UINT8, 150, 255, False),
    Input("rgb16.png", 3, oiio.UINT16, 250, 65535, False),
    Input("rgba16.png", 4, oiio.UINT16, 250, 65535, False),
    Input("rgb-linear.exr", 3, oiio.FLOAT, 600, 0, True),
    Input("rgba-linear.exr", 4, oiio.FLOAT, 600, 0, True),
    Input("rgb-perceptual.tif", 3, oiio.FLOAT, 650, 0, False),
    Input("rgba-perceptual.tif", 4, oiio.FLOAT, 650, 0, False),
]


@dataclasses.dataclass
class Setting:
    name: str
    high: float  # pixels
    low: float   # pixels
    blend: float
    masks: int   # the filter's last control: a white mask on each new layer


# High != Low with Blend 1.3 pushes some values past 0..1 (an integer image clips them as
# Output does); High = Low with Blend 0.5 gives the source back.
SETTINGS = [Setting("sharpen", 4, 12, 1.3, 1), Setting("identity", 5, 5, 0.5, 0)]

# Settings the filter's layer stack cannot show: (name, input, colorspace, red, green, blue),
# each refused with a message that names the control.
REFUSALS = [
    ("HSV", "rgb8.png", 1, 1, 1, 1),
    ("Red", "rgba-linear.exr", 0, 0, 1, 1),
    ("Blue", "rgba16.png", 0, 1, 1, 0),
]


@dataclasses.dataclass
class Case:
    input: Input
    setting: Setting

    @property
    def name(self):
        return f"{self.input.file.split('.')[0]}-{self.setting.name}"

    @property
    def folder(self):
        return path(self.name)


def path(*names):
    return os.path.join(FOLDER, *names)


def write_input(input):
    try:
        write_picture(path(input.file), input.channels, input.format, input.linear, seed=11)
    except RuntimeError as error:
        sys.exit(f"filter: {error}")


def with_alpha(pixels):
    """(colour, alpha): opaque without an alpha channel."""
    if pixels.shape[2] == 3:
        return pixels, np.ones(pixels.shape[:2])
    return pixels[..., :3], pixels[..., 3]


def record(case, check, difference, held, unit, tolerance):
    """One row of the table: the largest and mean of `difference` (height, width, values)
    over the pixels `held`; past the tolerance a failure, with where."""
    counted = difference[held]
    worst = float(counted.max()) if counted.size else 0.0
    mean = float(counted.mean()) if counted.size else 0.0
    ok = worst <= tolerance
    where = ""
    if not ok:
        y, x = np.unravel_index(int(np.argmax(np.where(held, difference.max(axis=2), -1))), held.shape)
        where = f" at x={x} y={y}"
        failures.append(f"{case.name} {check}: {worst:.4g} {unit} > {tolerance:.4g}{where}")
    print(f"{case.name:28} {check:22} max {worst:10.4g}  mean {mean:10.4g}  {unit:9} {'ok' if ok else 'FAILED' + where}")


def compare(case, check, got, want, codes, float_tolerance, premultiplied_want=None):
    """GIMP's pixels `got` (colour unassociated, as its exporter writes it) against the
    wanted ones. An integer precision compares colour codes where the wanted alpha's code
    is above 0, within `codes`; a float one compares premultiplied colour (nothing divided by
    a small alpha) where the wanted alpha is above 0, within `float_tolerance` of 1 + |wanted|. `premultiplied_want`, when
    given, is the wanted colour already premultiplied (varnel's EXR), `want` then only
    gives the alpha."""
    colour, alpha = with_alpha(got)
    want_colour, want_alpha = with_alpha(want)
    top = case.input.top
    if top:
        if premultiplied_want is not None:  # straight, as the layer holds it: clipped to the range
            with np.errstate(divide="ignore", invalid="ignore"):
                want_colour = np.clip(np.where(want_alpha[..., None] > 0, premultiplied_want / want_alpha[..., None], 0), 0, 1)
            # held to a code of the premultiplied value, which is what the stack shows
            scale = want_alpha[..., None]
        else:
            scale = np.ones_like(want_alpha)[..., None]
        held = np.round(want_alpha * top) > 0
        record(case, check + " colour", np.abs(colour - want_colour) * scale * top, held, "codes", codes)
        record(case, check + " alpha", np.abs(alpha - want_alpha)[..., None] * top, np.ones(held.shape, bool), "codes", codes)
        return
    want_premultiplied = want_colour * want_alpha[..., None] if premultiplied_want is None else premultiplied_want
    # a float Output may keep colour where its alpha is 0, which a layer of straight colour cannot
    held = want_alpha > 0
    record(case, check + " colour", np.abs(colour * alpha[..., None] - want_premultiplied) / (1 + np.abs(want_premultiplied)),
           held, "relative", float_tolerance)
    record(case, check + " alpha", np.abs(alpha - want_alpha)[..., None], np.ones(held.shape, bool), "absolute", float_tolerance)


# --- GIMP -----------------------------------------------------------------------------

def source_file(input):
    """The input's layer as GIMP exported it."""
    return path(input.file.split(".")[0] + "-gimp.tif")


def scheme_case(case):
    s = case.setting
    return f'("{case.name}" "{path(case.input.file)}" {float(s.high)} {float(s.blend)} {float(s.low)} {s.masks})'


def run_gimp(cases):
    """One gimp-console for every input, case and refusal; the report is read after."""
    script = os.path.join(HERE, "filter.scm")
    inputs = " ".join(f'("{path(input.file)}" "{source_file(input)}")' for input in INPUTS)
    refusals = " ".join(f'("{name}" "{path(file)}" {" ".join(map(str, controls))})' for name, file, *controls in REFUSALS)
    call = (f'(varnel-filter "{path("gimp-report.txt")}" "{FOLDER}" '
            f"'({inputs}) '({' '.join(scheme_case(case) for case in cases)}) '({refusals}))")
    started = time.monotonic()
    run = start_gimp(script, call, path("gimp.log"), gimp_environment(path("home"), PLUG_INS))
    run.wait()
    print(f"gimp-console: exit {run.returncode} after {time.monotonic() - started:.1f} s "
          "(a fresh personal folder: every plug-in queried)")
    if run.returncode != 0 or not os.path.exists(path("gimp-report.txt")):
        failures.append(f"gimp-console: exit {run.returncode}, see {path('gimp.log')}")
    # A sanitized filter's report at its exit (a leak) comes after GIMP has its layers: the
    # call succeeds, and only the log, where GIMP passes its plug-ins' output, tells.
    with open(path("gimp.log"), errors="replace") as log:
        reports = [line.strip() for line in log if any(mark in line for mark in SANITIZER_REPORTS)]
    if reports:
        failures.append(f"a sanitizer reported in GIMP's run of the filter: {reports[0]} (see {path('gimp.log')})")


@dataclasses.dataclass
class Layer:
    depth: int
    name: str
    group: bool
    visible: bool
    mode: str
    blend_space: str
    composite_space: str
    composite_mode: str
    opacity: float
    alpha: bool
    x: int
    y: int
    width: int
    height: int
    mask: str


def gimp_report():
    """({case name: {"layers": [Layer], "returned", "merged", "layers file", "failed"},
    input path: [precision, why], "filter found": bool, "export failed": [why]},
    [refusal fields])"""
    cases, refusals, current = {}, [], None
    with open(path("gimp-report.txt")) as report:
        for line in report:
            fields = line.rstrip("\n").split("\t")
            kind = fields[0]
            if kind == "input":
                cases[fields[1]] = fields[2:]
            elif kind == "case":
                current = cases.setdefault(fields[1], {"layers": []})
            elif kind == "layer":
                d, name, group, visible, mode, blend, space, composite, opacity, alpha, x, y, w, h, mask = fields[1:16]
                current["layers"].append(Layer(int(d), name, group == "1", visible == "1", mode, blend, space, composite,
                                               float(opacity), alpha == "1", int(x), int(y), int(w), int(h), mask))
            elif kind == "filter":
                cases["filter found"] = fields[1] == "1"
            elif kind == "refusal":
                refusals.append(fields[1:])
            elif kind == "failed" and fields[1] == "export":
                cases.setdefault("export failed", []).append(fields[2])
            elif kind in ("returned", "merged", "failed"):
                current[kind] = fields[1:]
            elif kind == "layers":
                current["layers file"] = fields[1]
            else:
                raise RuntimeError(f"filter.scm reported {line!r}")
    return cases, refusals


def label(layer):
    return (f"{layer.name} [{layer.mode}{'' if layer.visible else ', hidden'}"
            f"{', ' + layer.composite_mode if layer.composite_mode not in ('union', 'auto') else ''}"
            f"{', ' + layer.blend_space + '/' + layer.composite_space if (layer.blend_space, layer.composite_space) != ('auto', 'auto') else ''}"
            f"{', alpha' if layer.alpha else ''}{', mask ' + layer.mask if layer.mask != 'none' else ''}]")


def tree_problems(case, layers):
    """What differs from the stack the filter should make above the source layer."""
    problems = []
    top = [layer for layer in layers if layer.depth == 0]
    if [layer.name for layer in top] != ["Frequency separation", "Source"]:
        return [f"top-level layers {[layer.name for layer in top]}"]
    group, source = top
    alpha = case.input.channels == 4
    if not group.group or not group.visible or group.mode != "normal" or group.opacity != 100:
        problems.append(f"group: group={group.group} visible={group.visible} mode={group.mode} opacity={group.opacity}")
    if source.visible == alpha or source.mode != "normal" or source.mask != "none":
        problems.append(f"Source: visible={source.visible} (should be {not alpha}) mode={source.mode} mask={source.mask}")
    inner = [layer for layer in layers if layer.depth > 0]
    if [(layer.depth, layer.name) for layer in inner] != [(1, "HighFreq"), (1, "LowFreq")]:
        return problems + [f"group holds {[(layer.depth, layer.name) for layer in inner]}, not HighFreq over LowFreq"]
    high, low = inner
    space = "linear" if case.input.linear else "perceptual"
    if (high.mode, high.composite_mode, high.blend_space, high.composite_space) != ("linear-light", "clip-to-backdrop", space, space):
        problems.append(f"HighFreq: mode={high.mode} composite-mode={high.composite_mode} blend-space={high.blend_space} "
                        f"composite-space={high.composite_space}, not linear-light, clip-to-backdrop, {space}, {space}")
    if high.alpha:
        problems.append("HighFreq has an alpha channel")
    if low.mode != "normal":
        problems.append(f"LowFreq: mode={low.mode}")
    if low.alpha != alpha:
        problems.append(f"LowFreq: alpha channel {low.alpha}, the source's {alpha}")
    mask = "white" if case.setting.masks else "none"
    for layer in (high, low):
        if not layer.visible or layer.opacity != 100:
            problems.append(f"{layer.name}: visible={layer.visible} opacity={layer.opacity}")
        if (layer.x, layer.y, layer.width, layer.height) != (source.x, source.y, source.width, source.height):
            problems.append(f"{layer.name} at {layer.x},{layer.y} {layer.width}x{layer.height}, the source at "
                            f"{source.x},{source.y} {source.width}x{source.height}")
        if layer.mask != mask:
            problems.append(f"{layer.name}: mask {layer.mask}, not {mask} (masks={case.setting.masks})")
    return problems


# --- the run --------------------------------------------------------------------------

def varnel(case):
    """varnel on the source layer GIMP exported: Output in the source's type (float as EXR,
    premultiplied), LowFreq as float EXR."""
    s = case.setting
    output = "output.exr" if case.input.top == 0 else "output.tif"
    args = [VARNEL, source_file(case.input), "--high", f"{s.high}px", "--low", f"{s.low}px", "--blend", str(s.blend), "-q",
            "-o", output, "--lowfreq", "lowfreq.exr", "--lowfreq-type", "float"]
    run = subprocess.run(args, cwd=case.folder, capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{case.name}: {' '.join(args)} failed ({run.returncode}): {run.stderr.strip()}")
        return None
    return os.path.join(case.folder, output)


def check_input(input, entry):
    """GIMP opened the input in the precision its cases are named after."""
    precision = entry[0] if entry else "none"
    print(f"{input.file:28} GIMP's precision {precision}{' (' + entry[1] + ')' if entry and len(entry) > 1 else ''}")
    if precision != str(input.precision):
        failures.append(f"{input.file}: GIMP opens it in precision {precision}, not {input.precision}: "
                        "its cases would check another precision than their names say")
    return precision != "none"


def check_case(case, entry, output):
    if "failed" in entry:
        failures.append(f"{case.name}: {entry['failed'][0]} failed in GIMP: {entry['failed'][1]}")
        print(f"{case.name:28} FAILED: {entry['failed'][0]}: {entry['failed'][1]}")
        return
    print(f"{case.name:28} tree: {nested([(layer.depth, label(layer)) for layer in entry['layers']])}")
    if entry["returned"] != ["Frequency separation", "LowFreq", "HighFreq"]:
        failures.append(f"{case.name}: the filter returned {entry['returned']}, not the group, LowFreq and HighFreq")
    for problem in tree_problems(case, entry["layers"]):
        failures.append(f"{case.name} tree: {problem}")
        print(f"{case.name:28} tree FAILED: {problem}")
    merged_at = [int(value) for value in entry["merged"]]
    if merged_at != [*OFFSET, WIDTH, HEIGHT]:
        failures.append(f"{case.name}: the merged layer lies at {merged_at}, not the source's {[*OFFSET, WIDTH, HEIGHT]}")
    if not output:
        return
    source = read(source_file(case.input))
    merged = read(entry["layers file"], page=f"{case.name} merged")
    # An integer stack shows the Output's codes exactly (the rows print 0); one code is let
    # through for GIMP's float compositing landing on the other side of a code's middle. A
    # float one shows it to float32 arithmetic (a few 1e-7): one round trip of LowFreq
    # through the other tone curve costs 6e-5 where its colour is far above 1 (low alpha).
    if case.input.top:
        compare(case, "merged = Output", merged, read(output), 1, 0)
    else:
        want = read(output, unassociated=False)
        compare(case, "merged = Output", merged, want, 0, 1e-5, premultiplied_want=want[..., :3])
    # High = Low, Blend 0.5: the source back (in 16 bit varnel's own Output is a code off
    # where a colour is divided by an alpha of 0.01)
    if case.setting.high == case.setting.low and case.setting.blend == 0.5:
        compare(case, "merged = source", merged, source, 1, 2e-6)
    lowfreq = read(os.path.join(case.folder, "lowfreq.exr"), unassociated=False)
    # LowFreq's colour is varnel's premultiplied LowFreq over the source's alpha
    _, alpha = with_alpha(source)
    want = np.dstack([lowfreq[..., :3], alpha]) if case.input.channels == 4 else lowfreq[..., :3]
    compare(case, "LowFreq layer", read(entry["layers file"], page=f"{case.name} LowFreq"), want, 1, 1e-5,
            premultiplied_want=lowfreq[..., :3])


def check_refusal(fields):
    name, refused, before, after, visible_before, visible_after, why = (fields + [""] * 7)[:7]
    # an execution error with the filter's message naming the control, not a calling error
    # (Script-Fu's "... failed on invalid input arguments: ...")
    prefix = "Procedure execution of plug-in-varnel-separate failed: "
    said = why.startswith(prefix) and name in why[len(prefix):]
    ok = refused == "1" and before == after and visible_before == visible_after and said
    print(f"refusal {name:20} refused={refused} layers {before} -> {after} source visible {visible_before} -> "
          f"{visible_after} {'ok' if ok else 'FAILED'}: {why}")
    if not ok:
        failures.append(f"refusal {name}: refused={refused}, layers {before} -> {after}, source visible "
                        f"{visible_before} -> {visible_after}, message '{why}'")


def main():
    global VARNEL, PLUG_INS, FOLDER
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    VARNEL, PLUG_INS, FOLDER = (os.path.abspath(arg) for arg in sys.argv[1:])
    if not shutil.which("gimp-console"):
        if os.environ.get("CI"):
            sys.exit("filter: gimp-console is not on PATH (Debian: gimp), and CI must run this test")
        print("skipped: gimp-console is not on PATH (Debian: gimp)")
        sys.exit(77)
    if not os.access(os.path.join(PLUG_INS, "varnel", "varnel"), os.X_OK):
        sys.exit(f"filter: no plug-in {os.path.join(PLUG_INS, 'varnel', 'varnel')}")
    os.makedirs(FOLDER, exist_ok=True)
    for input in INPUTS:
        write_input(input)
    cases = [Case(input, setting) for input in INPUTS for setting in SETTINGS]
    for case in cases:
        shutil.rmtree(case.folder, ignore_errors=True)
        os.makedirs(case.folder)
    run_gimp(cases)
    report, refusals = gimp_report() if os.path.exists(path("gimp-report.txt")) else ({}, [])
    if not report.get("filter found"):
        failures.append(f"GIMP has no procedure plug-in-varnel-separate: is {PLUG_INS} in its plug-in path? "
                        f"(see {path('gimp.log')})")
    for why in report.get("export failed", []):
        failures.append(f"GIMP could not export the cases' layers: {why}")
    print(f"{'case':28} {'check':22} differences of GIMP's layers from varnel's files (OpenImageIO reads both)")
    opened = {input.file: check_input(input, report.get(path(input.file))) for input in INPUTS}
    # a few at a time: each is a process of its own, which mostly waits for its start
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outputs = list(pool.map(lambda case: varnel(case) if opened[case.input.file] else None, cases))
    for case, output in zip(cases, outputs):
        if opened[case.input.file]:
            try:
                check_case(case, report.get(case.name, {"failed": ["the case", "not reported"]}), output)
            except RuntimeError as unread:  # a file GIMP should have written
                failures.append(f"{case.name}: {unread}")
                print(f"{case.name:28} FAILED: {unread}")
    for fields in refusals:
        check_refusal(fields)
    if len(refusals) != len(REFUSALS):
        failures.append(f"{len(refusals)} refusals reported of {len(REFUSALS)}: see {path('gimp.log')}")
    if failures:
        print("\n".join(["", f"{len(failures)} failed:"] + failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
