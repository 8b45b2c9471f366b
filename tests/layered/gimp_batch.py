"""GIMP in batch mode for the layered-file tests: settings of the test's own, and one
gimp-console run of a Script-Fu call."""

import os
import shutil
import subprocess


def isolated_environment(home):
    """HOME and the XDG folders in `home`, so that a program's settings and caches are
    the test's, not the developer's."""
    os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
    environment = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"))
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        environment.pop(name, None)
    return environment


def gimp_environment(home, plug_ins):
    """As isolated_environment, with a fresh personal GIMP folder (GIMP2_DIRECTORY) whose
    gimprc puts `plug_ins` before GIMP's own plug-ins."""
    shutil.rmtree(home, ignore_errors=True)
    personal = os.path.join(home, "gimp")
    # GIMP installs a personal folder only when it does not exist; it is made here, so the
    # data folders GIMP writes on exit are made too
    for name in ("brushes", "dynamics", "fonts", "gradients", "palettes", "patterns", "tool-presets"):
        os.makedirs(os.path.join(personal, name))
    with open(os.path.join(personal, "gimprc"), "w") as gimprc:
        gimprc.write(f'(plug-in-path "{plug_ins}:/usr/lib/gimp/2.0/plug-ins")\n')
    return dict(isolated_environment(home), GIMP2_DIRECTORY=personal)


def start_gimp(script, call, log, environment):
    """gimp-console loading `script` (after the shared layers.scm) and evaluating `call`
    in one interpreter (each -b is a fresh one), then quitting; its output into the file
    `log`. Returns the process."""
    shared = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.scm")
    batch = f'(begin (load "{shared}") (load "{script}") {call})'
    with open(log, "w") as output:
        return subprocess.Popen(["gimp-console", "-i", "-d", "-f", "-b", batch, "-b", "(gimp-quit 0)"],
                                stdout=output, stderr=subprocess.STDOUT, env=environment)


def nested(layers):
    """(depth, label) top first, as "group { child, child }, layer"."""
    text, depth = "", 0
    for level, label in layers:
        text += " }" * (depth - level) + (" { " if level > depth else ", " if text else "") + label
        depth = level
    return text + " }" * depth
