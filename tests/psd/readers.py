#!/usr/bin/python3
"""varnel's layered documents (--psd) opened by the programs artists open them in: GIMP
(one gimp-console run for every document, tests/psd/readers.scm), Krita (on a virtual X
server, Xvfb: Krita sets its own Qt platform, so it needs one) and OpenImageIO. For each case
of a table varnel renders an input to Output, LowFreq and HighFreq (float EXR) and to a
document; each reader's picture of the document is held against those, per value, in
codes of the document's depth (float documents: relative to the values' size). Prints
one row per case, reader and check with the largest and mean difference, and each
reader's layer tree.

usage: readers.py VARNEL FOLDER
Exit 77 (skipped) when gimp-console is not on PATH, unless $CI is set (then it fails)."""

import atexit
import dataclasses
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

try:
    import numpy as np
    import OpenImageIO as oiio
except ImportError as missing:
    sys.exit(f"readers: {missing.name} is not installed (Debian: python3-numpy, python3-openimageio)")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "layered"))
from gimp_batch import isolated_environment, nested, start_gimp  # noqa: E402
from pictures import read, write_picture  # noqa: E402

VARNEL, FOLDER = None, None  # from the command line
TOP = {"uint8": 255, "uint16": 65535, "float": None}
STACK = ["Input", "</Layer group>", "LowFreq", "HighFreq", "Frequency separation"]  # file order, bottom first
failures = []


@dataclasses.dataclass
class Case:
    name: str
    input: str      # one of INPUTS
    psd_type: str   # --psd-type
    high: str
    low: str
    blend: str


# High = Low with Blend 0.5 gives the input back; Blend 1.3 with High != Low pushes some
# values past the type's range, which the integer documents must clip as Output does.
CASES = [
    Case("rgb8-png", "rgb8.png", "uint8", "3px", "3px", "0.5"),
    Case("rgba8-png", "rgba8.png", "uint8", "2px", "6px", "1.3"),
    Case("rgb16-tif", "rgb16.tif", "uint16", "2px", "6px", "1.3"),
    Case("rgba16-tif", "rgba16.tif", "uint16", "3px", "3px", "0.5"),
    Case("linear-exr-uint16", "linear.exr", "uint16", "2px", "6px", "1.3"),
    Case("linear-exr-float", "linear.exr", "float", "2px", "6px", "1.3"),
    Case("rgba16-float", "rgba16.tif", "float", "3px", "3px", "0.5"),
]


def path(*names):
    return os.path.join(FOLDER, *names)


def write_input(name, channels, format, linear=False):
    try:
        write_picture(path(name), channels, format, linear, seed=7)
    except RuntimeError as error:
        sys.exit(f"readers: {error}")


INPUTS = {
    "rgb8.png": (3, oiio.UINT8, False),
    "rgba8.png": (4, oiio.UINT8, False),
    "rgb16.tif": (3, oiio.UINT16, False),
    "rgba16.tif": (4, oiio.UINT16, False),
    "linear.exr": (4, oiio.FLOAT, True),
}


def subimages(file):
    """[(name, width, height, channels, ICC profile bytes)] of every subimage."""
    image = oiio.ImageInput.open(file)
    if not image:
        raise RuntimeError(oiio.geterror())
    found = []
    while image.seek_subimage(len(found), 0):
        layout = image.spec()
        profile = layout.getattribute("ICCProfile")
        found.append((layout.get_string_attribute("oiio:subimagename"), layout.width, layout.height, layout.nchannels,
                      bytes(np.asarray(profile, dtype=np.uint8)) if profile is not None else b""))
    image.close()
    return found


def linear_profile(profile):
    """Whether an ICC profile's red tone curve is the identity: a 'curv' of no entries or
    of gamma 1, or a 'para' of function 0 and gamma 1. None when it has no such curve."""
    count = struct.unpack(">I", profile[128:132])[0] if len(profile) >= 132 else 0
    for entry in range(count):
        signature, offset, size = struct.unpack(">4sII", profile[132 + 12 * entry:144 + 12 * entry])
        if signature != b"rTRC":
            continue
        kind = profile[offset:offset + 4]
        if kind == b"curv":
            entries = struct.unpack(">I", profile[offset + 8:offset + 12])[0]
            return entries == 0 or (entries == 1 and struct.unpack(">H", profile[offset + 12:offset + 14])[0] == 0x100)
        if kind == b"para":
            function, gamma = struct.unpack(">H2xi", profile[offset + 8:offset + 16])
            return function == 0 and gamma == 0x10000
    return None


def straight(pixels, premultiplied):
    """Colour (divided by alpha when `premultiplied`, 0 where alpha is 0) and alpha;
    opaque when there is no alpha."""
    if pixels.shape[2] == 3:
        return pixels, np.ones(pixels.shape[:2])
    alpha = pixels[..., 3]
    if not premultiplied:
        return pixels[..., :3], alpha
    with np.errstate(divide="ignore", invalid="ignore"):
        colour = np.where(alpha[..., None] > 0, pixels[..., :3] / alpha[..., None], 0.0)
    return colour, alpha


def record(case, reader, check, difference, held, unit, tolerance):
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
        failures.append(f"{case.name} {reader} {check}: {worst:.4g} {unit} > {tolerance:.4g}{where}")
    print(f"{case.name:18} {reader:5} {check:28} max {worst:10.4g}  mean {mean:10.4g}  {unit:14} {'ok' if ok else 'FAILED' + where}")


def difference(case, got, want, size=None):
    """In codes of an integer document; in a float one relative to 1 + `size` (by default
    |want|), since its values may lie far from 0..1 (colour divided by a small alpha)."""
    top = TOP[case.psd_type]
    if top:
        return np.abs(got - want) * top, f"codes of {top}"
    return np.abs(got - want) / (1 + (np.abs(want) if size is None else size)), "relative"


def compare(case, reader, check, colour, alpha, want_colour, want_alpha, tolerance, colour_where=None, size=None):
    """Colour where the document holds it (its alpha code above 0; none when `colour` is
    None) and alpha (none when `alpha` is None) against the wanted straight values,
    clipped to the range as an integer document stores them."""
    top = TOP[case.psd_type]
    if top:
        want_colour, want_alpha = np.clip(want_colour, 0, 1), np.clip(want_alpha, 0, 1)
        held = np.round(want_alpha * top) > 0
    else:
        held = want_alpha > 0
    if colour_where is not None:
        held = held & colour_where
    if colour is not None:
        change, unit = difference(case, colour, want_colour, size)
        record(case, reader, check + " colour", change, held, unit, tolerance)
    if alpha is not None:
        change, unit = difference(case, alpha[..., None], want_alpha[..., None])
        record(case, reader, check + " alpha", change, np.ones(held.shape, bool), unit, tolerance)


def tolerance(case, codes):
    """`codes` codes of an integer document; for float ones what float32 arithmetic on
    the way (a division by alpha) leaves, relative (a wrong formula is off by 1e-2 or more)."""
    return codes if TOP[case.psd_type] else 1e-5


def varnel(case):
    folder = path(case.name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    args = [VARNEL, path(case.input), "--high", case.high, "--low", case.low, "--blend", case.blend,
            "-o", "output.exr", "--output-type", "float", "--lowfreq", "lowfreq.exr", "--lowfreq-type", "float",
            "--highfreq", "highfreq.exr", "--highfreq-type", "float", "--psd", "document.psd", "--psd-type", case.psd_type]
    run = subprocess.run(args, cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"readers: {' '.join(args)} failed ({run.returncode}): {run.stderr}")
    return os.path.join(folder, "document.psd")


# --- GIMP -----------------------------------------------------------------------------

def run_gimp(documents):
    """One gimp-console for every document; returns its process (the report is read after)."""
    cases = " ".join(f'("{doc}" "{doc[:-4]}-gimp.tif")' for doc in documents)
    script = os.path.join(HERE, "readers.scm")
    call = f'(varnel-readers "{path("gimp-report.txt")}" \'({cases}))'
    return start_gimp(script, call, path("gimp.log"), reader_environment())


def gimp_report():
    """{document: {"precision", "layers": [(depth, name, group, visible, mode, blend space,
    composite space, composite mode)], "merged" or "failed"}}"""
    documents, current = {}, None
    with open(path("gimp-report.txt")) as report:
        for line in report:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "document":
                current = documents.setdefault(fields[1], {"precision": fields[2], "layers": []})
            elif fields[0] == "layer":
                current["layers"].append((int(fields[1]), fields[2], fields[3] == "1", fields[4] == "1", *fields[5:9]))
            else:
                current[fields[0]] = fields[1]
    return documents


def gimp_tree_problems(layers):
    """What differs from the stack GIMP should show. GIMP has no clipping layers: it wraps
    a clipped layer and its base in a group of its own ("Group added by GIMP") and gives
    the clipped one the composite mode clip-to-backdrop."""
    problems = []
    top = [layer for layer in layers if layer[0] == 0]
    if [layer[1] for layer in top] != ["Frequency separation", "Input"]:
        return [f"top-level layers {[layer[1] for layer in top]}"]
    group, source = top
    if not group[2] or not group[3] or group[4] != "normal":
        problems.append(f"group: group={group[2]} visible={group[3]} mode={group[4]}")
    if source[3] or source[4] != "normal":
        problems.append(f"Input: visible={source[3]} mode={source[4]}")
    inner = [layer for layer in layers if layer[0] > 0]
    if len(inner) == 3 and inner[0][2] and [layer[1] for layer in inner[1:]] == ["HighFreq", "LowFreq"]:
        inner = inner[1:]  # the clipping group GIMP adds
    if [layer[1] for layer in inner] != ["HighFreq", "LowFreq"]:
        return problems + [f"group holds {[layer[1] for layer in inner]}, not HighFreq over LowFreq"]
    high, low = inner
    if high[4] != "linear-light" or high[7] != "clip-to-backdrop" or not high[3]:
        problems.append(f"HighFreq: mode={high[4]} composite-mode={high[7]} visible={high[3]}")
    if high[5] != "perceptual":
        problems.append(f"HighFreq blends in {high[5]} space, not in the stored values (perceptual)")
    if low[4] != "normal" or not low[3]:
        problems.append(f"LowFreq: mode={low[4]} visible={low[3]}")
    return problems


def check_gimp(case, document, report, want):
    entry = report.get(document)
    if entry is None or entry["precision"] == "none":
        failures.append(f"{case.name} gimp: GIMP could not open the document (see {path('gimp.log')})")
        print(f"{case.name:18} gimp  FAILED: GIMP could not open the document")
        return
    print(f"{case.name:18} gimp  tree: " + nested(
        (layer[0], f"{layer[1]} [{layer[4]}{'' if layer[3] else ', hidden'}{', ' + layer[7] if layer[7] != 'union' else ''}]")
        for layer in entry["layers"]))
    if case.psd_type == "float" and entry["precision"] in ("300", "350"):
        print(f"{case.name:18} gimp  skipped: GIMP 2.10 reads the float channels as 32-bit integers "
              f"(precision {entry['precision']}), so its picture says nothing of the document")
        return
    for problem in gimp_tree_problems(entry["layers"]):
        failures.append(f"{case.name} gimp tree: {problem}")
        print(f"{case.name:18} gimp  tree FAILED: {problem}")
    if "merged" not in entry:
        failures.append(f"{case.name} gimp: {entry.get('failed', 'no merged picture')}")
        return
    merged = read(entry["merged"])
    colour, alpha = merged[..., :3], merged[..., 3] if merged.shape[2] == 4 else np.ones(merged.shape[:2])
    compare(case, "gimp", "merged visible", colour, alpha, *want, tolerance(case, 1))


# --- Krita ----------------------------------------------------------------------------

def krita_missing():
    if not shutil.which("krita"):
        return "krita is not on PATH (Debian: krita)"
    if not shutil.which("Xvfb") and not os.environ.get("DISPLAY"):
        return "Xvfb is not on PATH (Debian: xvfb) and there is no display"
    return None


def start_x_server():
    """A virtual X server of our own, on the first free display: Xvfb picks it and says
    which (-displayfd), where `xvfb-run -a` can race another run for the same number. It
    does not reset when its last client leaves (-noreset): a Krita starting in the other
    lane during a reset cannot connect. Returns the server (None when Xvfb is missing
    and a display is set) and its display."""
    if not shutil.which("Xvfb"):
        return None, os.environ["DISPLAY"]
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                              stdout=subprocess.PIPE, stderr=open(path("xvfb.log"), "w"), text=True)
    number = server.stdout.readline().strip()
    if not number.isdigit():
        server.kill()
        server.wait()
        raise RuntimeError(f"Xvfb did not start (see {path('xvfb.log')})")
    return server, f":{number}"


def run_krita(cases, documents, display):
    """Every document exported by `krita --export` to a TIFF (the flattened picture) and,
    for the integer ones, to a .kra (whose maindoc.xml is Krita's layer tree), in two
    lanes of Krita processes on `display`. Each lane has a HOME of its own: Krita keeps
    its resources in an SQLite database there, which two Krita processes at once find
    locked."""
    exports = []
    for case, doc in zip(cases, documents):
        exports.append((doc, doc[:-4] + "-krita.tif"))
        if TOP[case.psd_type]:
            exports.append((doc, doc[:-4] + "-krita.kra"))
    lanes = []
    for lane in range(2):
        lanes += [path(f"krita-exports-{lane}.txt"), path(f"krita-home-{lane}")]
        os.makedirs(lanes[-1], exist_ok=True)
        with open(lanes[-2], "w") as listing:
            listing.writelines(f"{source}\n{target}\n" for source, target in exports[lane::2])
    export = 'krita --export --export-filename "$target" "$source" >"$target.log" 2>&1; echo $? >"$target.rc"'
    script = (f'lane() {{ while read -r source && read -r target; do HOME="$2" {export}; done < "$1"; }}; '
              'while [ $# -gt 0 ]; do lane "$1" "$2" & shift 2; done; wait')
    log = open(path("krita.log"), "w")
    return subprocess.Popen(["sh", "-c", script, "sh", *lanes], stdout=log, stderr=subprocess.STDOUT,
                            env=dict(reader_environment(), DISPLAY=display))


def krita_export(file):
    """None when the export was written, else why not (Krita's exit code and its words)."""
    try:
        code = open(file + ".rc").read().strip()
    except OSError:
        return "Krita did not run"
    if code == "0" and os.path.exists(file):
        return None
    said = [line for line in open(file + ".log", errors="replace") if "Could not" in line or "rror" in line]
    return f"exit {code}: {said[-1].strip() if said else 'no output written'}"


def krita_tree(kra):
    """[(depth, name, nodetype, visible, compositeop, inheritalpha)], top first."""
    with zipfile.ZipFile(kra) as archive:
        root = ElementTree.fromstring(archive.read("maindoc.xml"))
    layers = []

    def walk(element, depth):
        for layer in element.findall("{*}layers/{*}layer"):
            layers.append((depth, layer.get("name"), layer.get("nodetype"), layer.get("visible") == "1",
                           layer.get("compositeop"), layer.get("inheritalpha", "0") == "1"))
            walk(layer, depth + 1)
    walk(root.find("{*}IMAGE"), 0)
    return layers


def check_krita(case, document, want):
    base = document[:-4] + "-krita"
    why = krita_export(base + ".tif")
    if why:
        if case.psd_type == "float":
            print(f"{case.name:18} krita skipped: Krita does not open this float document ({why})")
        else:
            failures.append(f"{case.name} krita: {why}")
            print(f"{case.name:18} krita FAILED: {why}")
        return
    clipped = True
    if os.path.exists(base + ".kra.rc") and krita_export(base + ".kra") is None:
        tree = krita_tree(base + ".kra")
        names = [(layer[0], layer[1]) for layer in tree]
        print(f"{case.name:18} krita tree: " + nested(
            (layer[0], f"{layer[1]} [{layer[4]}{'' if layer[3] else ', hidden'}{', inherit alpha' if layer[5] else ''}]")
            for layer in tree))
        wanted = [(0, "Frequency separation"), (1, "HighFreq"), (1, "LowFreq"), (0, "Input")]
        modes = {layer[1]: (layer[4], layer[3]) for layer in tree}
        if names != wanted or modes.get("HighFreq") != ("linear light", True) or modes.get("Input", ("", True))[1]:
            failures.append(f"{case.name} krita tree: {tree}")
            print(f"{case.name:18} krita tree FAILED")
        clipped = any(layer[1] == "HighFreq" and layer[5] for layer in tree)
    flat = read(base + ".tif")
    colour, alpha = flat[..., :3], flat[..., 3] if flat.shape[2] == 4 else np.ones(flat.shape[:2])
    want_colour, want_alpha = want
    if clipped or np.all(want_alpha >= 1):
        compare(case, "krita", "flattened", colour, alpha, want_colour, want_alpha, tolerance(case, 1))
    else:
        # Krita 5.1 drops the clipping flag on import: HighFreq then covers LowFreq's
        # transparent areas. Only where the Output is opaque is its picture the stack's.
        print(f"{case.name:18} krita note: HighFreq is not clipped in Krita (no inherit alpha); "
              "colour compared where the Output is opaque, alpha not compared")
        compare(case, "krita", "flattened (opaque)", colour, None, want_colour, want_alpha,
                tolerance(case, 1), colour_where=want_alpha >= 1)


# --- OpenImageIO ----------------------------------------------------------------------

def check_oiio(case, document, want, output, source, lowfreq):
    """The merged image (subimage 0), then every layer (subimages 1 on, bottom first)."""
    want_colour, want_alpha = want
    found = subimages(document)
    names = [name for name, *_ in found[1:]]
    if names != STACK:
        failures.append(f"{case.name} oiio: layers {names}, not {STACK}")
        print(f"{case.name:18} oiio  layers FAILED: {names}")
        return
    # varnel's linear inputs (EXR) get a linear sRGB profile, the others sRGB's
    linear = linear_profile(found[0][4])
    print(f"{case.name:18} oiio  profile: {len(found[0][4])} bytes, {'linear' if linear else 'a tone curve'}")
    if linear != case.input.endswith(".exr"):
        failures.append(f"{case.name} oiio: the document's ICC profile is {'linear' if linear else 'not linear'}")
    top = TOP[case.psd_type]
    # The merged image keeps its colour over white, as the format does for a merged image
    # with transparency; OpenImageIO takes the white away. Read premultiplied: dividing
    # by an alpha of a few codes would magnify the rounding. OpenImageIO truncates when
    # it takes the white away, and uses the rounded alpha: up to two codes.
    merged = read(document, 0, unassociated=False)
    has_alpha = merged.shape[2] == 4
    if has_alpha != (INPUTS[case.input][0] == 4):  # alpha when the input has it
        failures.append(f"{case.name} oiio: merged image has {merged.shape[2]} channels")
    alpha = merged[..., 3] if has_alpha else np.ones(merged.shape[:2])
    # What the stack shows, premultiplied: in an integer document the straight colour
    # clipped to 0..1; a float one keeps the render's own values, colour at alpha 0 too.
    if top:
        shown = np.clip(want_colour, 0, 1) * np.clip(want_alpha, 0, 1)[..., None]
    else:
        shown = output[..., :3]
    change, unit = difference(case, merged[..., :3], shown)
    record(case, "oiio", "merged colour (premult.)", change, np.ones(alpha.shape, bool), unit,
           tolerance(case, 2 if has_alpha else 1))
    compare(case, "oiio", "merged", None, alpha, want_colour, want_alpha, tolerance(case, 1))
    layers = {name: read(document, i) for i, name in enumerate(STACK, start=1) if name in ("Input", "LowFreq", "HighFreq")}
    source_colour, source_alpha = source
    compare(case, "oiio", "Input layer", layers["Input"][..., :3],
            layers["Input"][..., 3] if layers["Input"].shape[2] == 4 else None, source_colour, source_alpha, tolerance(case, 1))
    # LowFreq is within one code of the tool's LowFreq (divided by the Output's alpha, which
    # the stack carries), so that the stack can show the Output's codes exactly.
    low = layers["LowFreq"]
    compare(case, "oiio", "LowFreq layer", low[..., :3], low[..., 3] if low.shape[2] == 4 else None,
            lowfreq / np.where(want_alpha > 0, want_alpha, 1)[..., None], want_alpha, tolerance(case, 1.01))
    high = layers["HighFreq"]
    if high.shape[2] != 3:
        failures.append(f"{case.name} oiio: HighFreq has {high.shape[2]} channels, not an opaque RGB")
    # The stack rebuilt by Linear Light from the layers as read: the Output.
    rebuilt = low[..., :3] + 2 * high[..., :3] - 1
    if top:
        rebuilt = np.clip(rebuilt, 0, 1)
    # (a float rebuild cancels large terms where alpha is small: measured against them)
    compare(case, "oiio", "LowFreq+2HighFreq-1", rebuilt, None, want_colour, want_alpha, tolerance(case, 1),
            size=np.abs(low[..., :3]) + 2 * np.abs(high[..., :3]))


# --- the run --------------------------------------------------------------------------

def reader_environment():
    """The readers' settings and caches in the test folder, not the developer's."""
    return isolated_environment(path("home"))


def main():
    global VARNEL, FOLDER
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    VARNEL, FOLDER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("gimp-console"):
        if os.environ.get("CI"):
            sys.exit("readers: gimp-console is not on PATH (Debian: gimp), and CI must run this test")
        print("skipped: gimp-console is not on PATH (Debian: gimp)")
        sys.exit(77)
    os.makedirs(FOLDER, exist_ok=True)
    for name, (channels, format, linear) in INPUTS.items():
        write_input(name, channels, format, linear)
    documents = [varnel(case) for case in CASES]
    gimp = run_gimp(documents)
    missing = krita_missing()
    if missing and os.environ.get("CI"):
        failures.append(f"krita: {missing}, and CI must run it")
    krita = server = None
    if not missing:
        server, display = start_x_server()
        if server:
            atexit.register(lambda: server.poll() is not None or (server.terminate(), server.wait()))
        krita = run_krita(CASES, documents, display)
    print(f"{'case':18} {'reader':5} {'check':26} differences from the Output varnel wrote in the same run")
    wants = []
    for case, document in zip(CASES, documents):
        folder = os.path.dirname(document)
        output = read(os.path.join(folder, "output.exr"), unassociated=False)
        lowfreq = read(os.path.join(folder, "lowfreq.exr"), unassociated=False)
        source = read(path(case.input))  # PNG and TIFF as stored, EXR premultiplied
        wants.append(straight(output, premultiplied=True))
        check_oiio(case, document, wants[-1], output, straight(source, case.input.endswith(".exr")), lowfreq[..., :3])
    if gimp.wait() != 0 or not os.path.exists(path("gimp-report.txt")):
        failures.append(f"gimp-console: exit {gimp.returncode}, see {path('gimp.log')}")
    report = gimp_report() if os.path.exists(path("gimp-report.txt")) else {}
    for case, document, want in zip(CASES, documents, wants):
        check_gimp(case, document, report, want)
    if krita:
        krita.wait()
        for case, document, want in zip(CASES, documents, wants):
            check_krita(case, document, want)
    else:
        print(f"krita skipped: {missing}")
    if failures:
        print("\n".join(["", f"{len(failures)} failed:"] + failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
