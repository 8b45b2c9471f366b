"""Colour management and range warnings in Python: the command line's pixels and text."""

import pathlib
import subprocess
import warnings

import numpy as np
import OpenImageIO as oiio
import pytest

import varnel
from imagefiles import noise, read_back, write_exr

CONFIG = str(pathlib.Path(__file__).resolve().parents[1] / "app" / "colour" / "config.ocio")
SIZES = ["--high", "2px", "--low", "6px"]


def write_png(path, array):
    """An 8-bit PNG, which OpenImageIO tags sRGB."""
    header = oiio.ImageSpec(array.shape[1], array.shape[0], array.shape[2], "uint8")
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), header)
    assert out.write_image(np.ascontiguousarray(array))
    out.close()


def run(program, *arguments):
    done = subprocess.run([program, *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


# (input format, the command line's colour options, separate()'s keywords)
COLOUR = [
    pytest.param("exr", ["--working-space", "log"], dict(working_space="log"), id="working-log"),
    pytest.param("exr", ["--out-colorspace", "sRGB"], dict(out_colorspace="sRGB"), id="output-srgb"),
    pytest.param("exr", ["--in-colorspace", "sRGB", "--working-space", "linear"],
                 dict(in_colorspace="sRGB", working_space="linear"), id="input-srgb"),
    pytest.param("exr", ["--working-space", "log", "--out-colorspace", "sRGB"],
                 dict(working_space="log", out_colorspace="sRGB"), id="working-and-output"),
    # The input's space from its file's tag: read() carries it in info.colorspace.
    pytest.param("png", ["--working-space", "linear"], dict(working_space="linear"), id="png-tag-to-linear"),
]


@pytest.mark.parametrize("kind,options,keywords", COLOUR)
def test_colour_management_gives_the_command_lines_pixels(program, folder, kind, options, keywords):
    source = folder / f"in.{kind}"
    if kind == "png":
        write_png(source, (noise((19, 23, 4)).clip(0, 1) * 255).astype(np.uint8))
    else:
        write_exr(source, noise((19, 23, 4)).clip(0.001, 1.5))
    names = ["output.exr", "lowfreq.exr", "highfreq.exr"]
    run(program, source, *SIZES, "--colorconfig", CONFIG, *options, "-d", "float",
        "-o", folder / names[0], "--lowfreq", folder / names[1], "--highfreq", folder / names[2])
    image = varnel.read(str(source))
    layers = varnel.separate(image, high="2px", low="6px", colorconfig=CONFIG, **keywords)
    for name, layer in zip(names, layers):
        assert read_back(folder / name).tobytes() == layer.tobytes(), name
    # A colour conversion changes the colour outputs, so the comparison is not idle.
    plain = varnel.separate(image, high="2px", low="6px")
    assert plain[0].tobytes() != layers[0].tobytes()

    # The layers recombined with the settings they were made with: varnel recombine's.
    run(program, "recombine", "--lowfreq", folder / names[1], "--highfreq", folder / names[2], "--input", source,
        "--colorconfig", CONFIG, "-d", "float", "-o", folder / "rebuilt.exr")
    rebuilt = varnel.recombine(layers[1], layers[2], input=image, colorconfig=CONFIG, **keywords)
    assert np.abs(read_back(folder / "rebuilt.exr") - rebuilt).max() <= 1e-6


def test_an_array_without_a_file_is_in_the_configs_default_space():
    image = noise((9, 12, 3)).clip(0.01, 1)
    # The config's default role is linear: naming it converts nothing more.
    named = varnel.separate(image, high="1px", colorconfig=CONFIG, in_colorspace="linear", working_space="log")
    default = varnel.separate(image, high="1px", colorconfig=CONFIG, working_space="log")
    for a, b in zip(named, default):
        assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("keywords,code,message", [
    (dict(colorconfig=CONFIG, working_space="ACEScct"), 2,
     f"--working-space ACEScct: no such colour space in {CONFIG} (its spaces: linear, sRGB, log, raw)"),
    (dict(colorconfig=CONFIG, out_colorspace="p3"), 2, "--out-colorspace p3: no such colour space"),
    (dict(colorconfig="/nonexistent/config.ocio"), 3, "/nonexistent/config.ocio: no such colour config file"),
])
def test_bad_colour_settings_are_the_command_lines_errors(program, folder, keywords, code, message):
    image = noise((4, 5, 3))
    with pytest.raises(varnel.Error) as raised:
        varnel.separate(image, **keywords)
    assert raised.value.code == code and message in str(raised.value)
    write_exr(folder / "in.exr", image)
    options = [word for key, value in keywords.items() for word in ("--" + key.replace("_", "-"), value)]
    done = subprocess.run([program, str(folder / "in.exr"), "-o", str(folder / "o.exr"), *options],
                          capture_output=True, text=True)
    assert done.returncode == code and message in done.stderr


def test_colour_keywords_take_texts_and_paths():
    image = noise((4, 5, 3))
    by_path = varnel.separate(image, colorconfig=pathlib.Path(CONFIG), working_space="log")
    by_text = varnel.separate(image, colorconfig=CONFIG, working_space="log")
    assert all(a.tobytes() == b.tobytes() for a, b in zip(by_path, by_text))
    with pytest.raises(TypeError, match="working_space is a text, not int"):
        varnel.separate(image, working_space=3)


# (separate()'s keywords, the command line's options): settings outside their sliders.
RANGE = [
    pytest.param(dict(high=4), ["--high", "4"], id="high-four-widths"),
    pytest.param(dict(low=0.5), ["--low", "0.5"], id="low-half-a-width"),
    pytest.param(dict(blend=-1), ["--blend", "-1"], id="blend-negative"),
]


@pytest.mark.parametrize("keywords,options", RANGE)
def test_range_warnings_are_the_command_lines(program, folder, keywords, options):
    image = noise((6, 48, 3))
    write_exr(folder / "in.exr", image)
    done = run(program, folder / "in.exr", *options, "-o", folder / "o.exr")
    expected = [line.removeprefix("varnel: warning: ") for line in done.stderr.splitlines()
                if line.startswith("varnel: warning: ")]
    assert expected, done.stderr
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = varnel.separate(image, **keywords)
        again = varnel.separate(image, **keywords)  # each call warns, as each run of varnel does
    assert [str(warning.message) for warning in caught] == expected * 2
    assert all(warning.category is varnel.Warning and issubclass(varnel.Warning, UserWarning) for warning in caught)
    assert all(warning.filename == __file__ for warning in caught)  # the caller's line
    # Rendered as given, as the command line does.
    assert read_back(folder / "o.exr").tobytes() == result[0].tobytes() == again[0].tobytes()


def test_settings_inside_their_range_warn_of_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        varnel.separate(noise((6, 48, 3)), high=0.005, low="3px", blend=1.5)


def test_a_warning_made_an_error_raises_it():
    with warnings.catch_warnings():
        warnings.simplefilter("error", varnel.Warning)
        with pytest.raises(varnel.Warning, match="--high 4 is outside its range"):
            varnel.separate(noise((6, 48, 3)), high=4)
