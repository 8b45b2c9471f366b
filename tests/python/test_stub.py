"""The module's version and its type stub, varnel.pyi beside it: the stub names every
argument the functions take, the controls as the tool declares them, and editors
(jedi) and type checkers (mypy) read it."""

import ast
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import varnel

STUB = pathlib.Path(varnel.__file__).parent / "varnel.pyi"
OWN = {
    "separate": ["image", "mask", "mask_channel", "invert_mask", "mask_outputs", "colorconfig", "in_colorspace",
                 "working_space", "out_colorspace", "out"],
    "recombine": ["lowfreq", "highfreq", "input", "colorconfig", "in_colorspace", "working_space", "out_colorspace", "out"],
}


def stub_parameters():
    tree = ast.parse(STUB.read_text())
    return {node.name: [a.arg for a in node.args.args + node.args.kwonlyargs]
            for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_the_version_is_the_projects(program):
    line = subprocess.run([program, "--version"], capture_output=True, text=True, check=True).stdout.splitlines()[0]
    assert line.split()[:2] == ["varnel", varnel.__version__]


@pytest.mark.parametrize("function", ["separate", "recombine"])
def test_the_stub_names_the_functions_arguments_and_the_tools_controls(function):
    controls = list(varnel.describe()["controls"])
    assert stub_parameters()[function] == OWN[function] + controls
    # What the function takes at run time: each of them, and nothing else.
    image = np.zeros((3, 3, 3), np.float32)
    with pytest.raises(TypeError) as refused:
        if function == "separate":
            varnel.separate(image, no_such_argument=1)
        else:
            varnel.recombine(image, image, no_such_argument=1)
    message = str(refused.value)
    assert message.endswith(", ".join(controls))
    for name in OWN[function]:
        assert name in message


def test_every_function_of_the_module_is_in_the_stub():
    functions = {name for name in dir(varnel) if callable(getattr(varnel, name)) and not name.startswith("_")
                 and not isinstance(getattr(varnel, name), type)}
    assert functions <= set(stub_parameters())


def test_an_editor_completes_the_keywords():
    jedi = pytest.importorskip("jedi", reason="jedi (python3-jedi) is not installed")
    source = "import varnel\nvarnel.separate(image, work"
    script = jedi.Script(source, path=str(STUB.parent / "snippet.py"),
                         project=jedi.Project(str(STUB.parent), sys_path=[str(STUB.parent)]))
    assert [c.name for c in script.complete(2, len("varnel.separate(image, work"))] == ["working_space="]
    source = "import varnel\nvarnel.write('o.exr', image, "
    script = jedi.Script(source, path=str(STUB.parent / "snippet.py"),
                         project=jedi.Project(str(STUB.parent), sys_path=[str(STUB.parent)]))
    names = {c.name for c in script.complete(2, len("varnel.write('o.exr', image, "))}
    assert {"like=", "type=", "compression=", "attributes="} <= names


def test_a_type_checker_reads_the_stub(folder):
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("mypy (python3-mypy) is not installed")
    (folder / "good.py").write_text(
        "import varnel\n"
        "image = varnel.read('in.exr')\n"
        "output, low, high = varnel.separate(image, high='3px', working_space='log')\n"
        "info = image.info\n"
        "varnel.write('o.exr', output, type='half', attributes={'Artist': 'Ada'})\n")
    (folder / "bad.py").write_text("import varnel\nvarnel.separate(varnel.read('in.exr'), hgih=3)\n")
    check = [sys.executable, "-m", "mypy", "--cache-dir", str(folder / "cache"), "--no-error-summary"]
    environment = {"MYPYPATH": str(STUB.parent), "PATH": "/usr/bin:/bin"}
    good = subprocess.run(check + [str(folder / "good.py")], capture_output=True, text=True, env=environment)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = subprocess.run(check + [str(folder / "bad.py")], capture_output=True, text=True, env=environment)
    assert bad.returncode == 1 and 'Unexpected keyword argument "hgih" for "separate"' in bad.stdout
