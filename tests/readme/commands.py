#!/usr/bin/python3
"""Every command of the README run as written. The README's indented blocks are read;
each that holds a command (its first word a program or a script) is either run here, in
a scratch folder holding the files the README's examples name (made from the sample
portrait), or named in SKIPPED with where else it runs. A command block that is neither
fails the test, so a command added to the README is run or accounted for.

usage: commands.py SOURCE BUILD FOLDER"""

import os
import re
import shutil
import subprocess
import sys

SOURCE, BUILD, FOLDER = (os.path.abspath(a) for a in sys.argv[1:4]) if len(sys.argv) == 4 else sys.exit(__doc__)

# First words that make a block a command; synopses and printed output start otherwise
# ("varnel [options]", "varnel: ...") and are told apart below.
PROGRAMS = ("varnel", "varnel-slurm-submit", "mkdir", "bash", "cmake", "cpack", "apt-get", "man", "g++", "gimp-console",
            "oiiotool", "import", "#include", "cmake_minimum_required", "# ")

# Blocks run elsewhere, by the start of their first line, and where.
SKIPPED = {
    "bash scripts/demo.sh": "the fresh stage runs it in a new Debian root",
    "bash scripts/test.sh": "the suite this test is part of",
    "cmake -S . -B build-release": "the install stage builds, installs and runs such a tree (scripts/install-check.sh)",
    "cpack -G DEB": "the install stage makes the .debs, installs them with dpkg and reads man varnel",
    "cmake_minimum_required(VERSION 3.20)": "the install stage builds a plug-in out of tree against the installed package",
    "g++ -std=c++20 -shared -fPIC": "the install stage builds a plug-in out of tree against the installed package",
    "varnel-slurm-submit": "the farm stage submits such a job to a local Slurm cluster (tests/farm/run.sh)",
    "gimp-console -i -b": "the install stage runs the installed filter in gimp-console",
    "bash scripts/bench.sh": "a benchmark, run by hand",
    "bash scripts/bench-files.sh": "a benchmark, run by hand",
}

failures = []


def blocks(text):
    """(line number, lines) of every indented block after a blank line."""
    found, current, previous = [], None, ""
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("    ") and (current or previous.strip() == ""):
            if current is None:
                current = (number, [])
                found.append(current)
            current[1].append(line[4:])
        else:
            current = None
        previous = line
    return found


def is_command(lines):
    first = lines[0]
    if re.match(r"varnel(-[a-z-]+)?:", first) or re.match(r"varnel( recombine)? \[", first):
        return False  # printed output, or a synopsis
    if re.match(r"varnel recombine --\w+ [A-Z]+ ", first):
        return False  # the synopsis of recombine
    return first.startswith(PROGRAMS)


def fixtures():
    """The files the README's examples name, small, in FOLDER."""
    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    for name in ("samples", "tests"):
        os.symlink(os.path.join(SOURCE, name), os.path.join(FOLDER, name))
    sample = os.path.join(SOURCE, "samples", "astronaut.png")
    make = [
        ["oiiotool", "-q", sample, "-d", "uint16", "-o", "portrait.tif"],
        ["oiiotool", "-q", sample, "--resize", "256x256", "--ch", "R,G,B", "-d", "half", "-o", "plate.exr"],
        ["oiiotool", "-q", "--frames", "1001-1100", "--pattern", "noise:type=uniform:seed={FRAME_NUMBER}", "48x27", "3",
         "-d", "half", "-o", "shots/sh010/plate.#.exr"],
    ]
    os.makedirs(os.path.join(FOLDER, "shots", "sh010"))
    os.makedirs(os.path.join(FOLDER, "photos"))
    for k, size in enumerate(("96x96", "120x80", "64x100"), 1):
        make.append(["oiiotool", "-q", sample, "--resize", size, "-o", f"photos/p{k}.jpg"])
    for command in make:
        subprocess.run(command, cwd=FOLDER, check=True)


def environment():
    env = dict(os.environ, PATH=BUILD + os.pathsep + os.environ.get("PATH", ""),
               PYTHONPATH=os.path.join(BUILD, "python"))
    env.pop("VARNEL_PLUGIN_PATH", None)
    return env


# The options whose next word is a file the command writes.
WRITES = ("-o", "--lowfreq", "--highfreq", "--layers", "--psd", "--preview")


def written(lines):
    """The files a block's commands write, as named (frame patterns and {fields} left out:
    their names are made per frame or file)."""
    words = " ".join(line.split(" #")[0].rstrip("\\") for line in lines).split()
    names = [words[i + 1].strip("'\"") for i, word in enumerate(words[:-1]) if word in WRITES]
    return [name for name in names if not re.search(r"[#@{]|%0?\d*d", name)]


def run_shell(number, lines):
    script = "set -e\n" + "\n".join(lines) + "\n"
    run = subprocess.run(["bash", "-c", script], cwd=FOLDER, env=environment(), capture_output=True, text=True)
    report(number, lines, run)
    if run.returncode != 0:
        return
    # what it wrote, read back by OpenImageIO's own tool
    for name in written(lines):
        read = subprocess.run(["oiiotool", "--info", name], cwd=FOLDER, capture_output=True, text=True)
        if read.returncode != 0:
            failures.append(f"README line {number}: {name} does not read back: {read.stderr.strip()}")


def run_python(number, lines):
    run = subprocess.run(["/usr/bin/python3", "-c", "\n".join(lines)], cwd=FOLDER, env=environment(),
                         capture_output=True, text=True)
    report(number, lines, run)
    if run.returncode == 0:
        printed = run.stdout.split("\n")
        # the comments say what it prints
        if "('R', 'G', 'B') uint8 sRGB" not in printed[0]:
            failures.append(f"README line {number}: the Python example printed {printed[0]!r}")


def run_cpp(number, lines):
    source = os.path.join(FOLDER, "example.cpp")
    with open(source, "w") as out:
        out.write("\n".join(lines) + "\n")
    built = subprocess.run(["g++", "-std=c++20", "-Wall", "-Wextra", "-Werror", "-I", SOURCE, source, "-L", BUILD,
                            "-lvarnel", f"-Wl,-rpath,{BUILD}", "-o", os.path.join(FOLDER, "example")],
                           capture_output=True, text=True)
    if built.returncode != 0:
        failures.append(f"README line {number}: the C++ example does not compile:\n{built.stderr[-2000:]}")
        return
    report(number, lines, subprocess.run([os.path.join(FOLDER, "example")], cwd=FOLDER, env=environment(),
                                         capture_output=True, text=True))


ran = []


def report(number, lines, run):
    ran.append(number)
    print(f"README line {number}: {lines[0][:70]} -> exit {run.returncode}")
    if run.returncode != 0:
        failures.append(f"README line {number}: {lines[0]}: exit {run.returncode}\n{run.stderr[-2000:]}")


def main():
    text = open(os.path.join(SOURCE, "README.md")).read()
    fixtures()
    found = [(n, b) for n, b in blocks(text) if is_command(b)]
    pending_cpp = None
    for number, lines in found:
        first = lines[0]
        skipped = next((why for start, why in SKIPPED.items() if first.startswith(start)), None)
        if skipped:
            print(f"README line {number}: {first[:70]} -> not run here: {skipped}")
        elif first.startswith("import varnel"):
            run_python(number, lines)
        elif first.startswith("#include"):
            pending_cpp = (number, lines)  # the include, then main() in the next block
        else:
            run_shell(number, lines)
    # main() follows the include as a block of its own
    for number, lines in blocks(text):
        if lines[0].startswith("int main()") and pending_cpp:
            run_cpp(pending_cpp[0], pending_cpp[1] + [""] + lines)
            pending_cpp = None
    if pending_cpp:
        failures.append(f"README line {pending_cpp[0]}: an #include block with no main() after it")
    if len(ran) < 5:
        failures.append(f"only {len(ran)} of the README's command blocks were found and run: is the README read right?")
    for message in failures:
        print("FAILED: " + message)
    sys.exit(1 if failures else 0)


main()
