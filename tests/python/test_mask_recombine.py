"""The effect mask of separate() and recombine(): the command line's --mask and
`varnel recombine` in process, compared with the command line's files as a fresh
OpenImageIO reader reads them."""

import subprocess

import numpy as np
import pytest

import varnel
from imagefiles import noise, read_back, write_exr

SETTINGS = dict(high="3px", low="2px", blend=0.8)
OPTIONS = ["--high", "3px", "--low", "2px", "--blend", "0.8"]


def mask_values(shape, seed=7):
    """Values beyond 0..1 on both sides, and some NaN, so that the rule for each shows."""
    values = np.random.default_rng(seed).uniform(-0.5, 1.5, shape).astype(np.float32)
    values.flat[::17] = np.nan
    return values


def run(program, *arguments):
    done = subprocess.run([program, *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


MASKS = [
    # (mask channels, separate's keywords, the command line's options)
    pytest.param(1, {}, [], id="grey"),
    pytest.param(1, dict(invert_mask=True), ["--invert-mask"], id="grey-inverted"),
    pytest.param(4, {}, [], id="rgba-alpha"),
    pytest.param(3, {}, [], id="rgb-luminance"),
    pytest.param(4, dict(mask_channel="g"), ["--mask-channel", "G"], id="rgba-green"),
    pytest.param(4, dict(mask_channel="luminance", mask_outputs="output,highfreq"),
                 ["--mask-channel", "luminance", "--mask-outputs", "output,highfreq"], id="luminance-two-outputs"),
    pytest.param(2, dict(mask_outputs=["LowFreq"], invert_mask=True),
                 ["--mask-outputs", "lowfreq", "--invert-mask"], id="grey-alpha-lowfreq"),
]


@pytest.mark.parametrize("channels,keywords,options", MASKS)
def test_mask_is_the_command_lines(program, folder, channels, keywords, options):
    image = noise((29, 43, 4), seed=3)
    mask = mask_values((29, 43, channels))
    write_exr(folder / "in.exr", image)
    write_exr(folder / "mask.exr", mask)
    run(program, folder / "in.exr", "-o", folder / "out.exr", "--lowfreq", folder / "low.exr",
        "--highfreq", folder / "high.exr", "--mask", folder / "mask.exr", *OPTIONS, *options)
    given = mask[..., 0] if channels == 1 else mask  # a 2-D mask for the grey cases
    results = varnel.separate(image, mask=given, **SETTINGS, **keywords)
    for name, result in zip(["out.exr", "low.exr", "high.exr"], results):
        assert read_back(folder / name).tobytes() == result.tobytes(), name


def test_mask_0_gives_the_input_and_1_the_unmasked_result():
    image = noise((21, 18, 4), seed=5)
    plain = varnel.separate(image, **SETTINGS)
    everywhere = ("output", "lowfreq", "highfreq")
    for value, shape in [(0.0, (21, 18)), (-3.0, (21, 18, 1)), (np.nan, (21, 18))]:
        output, low, high = varnel.separate(image, mask=np.full(shape, value, np.float32), mask_outputs=everywhere,
                                            **SETTINGS)
        assert output.tobytes() == image.tobytes() and low.tobytes() == image.tobytes()
        assert np.all(high[..., :3] == 0.5) and high[..., 3].tobytes() == plain[2][..., 3].tobytes()
    for value in (1.0, 7.0):
        masked = varnel.separate(image, mask=np.full((21, 18), value, np.float32), mask_outputs=everywhere, **SETTINGS)
        for got, want in zip(masked, plain):
            assert got.tobytes() == want.tobytes()
    # Only the outputs named are masked; a bool mask is 0 and 1.
    half = np.zeros((21, 18), bool)
    half[:, 9:] = True
    output, low, high = varnel.separate(image, mask=half, **SETTINGS)
    assert output[:, :9].tobytes() == image[:, :9].tobytes()
    assert output[:, 9:].tobytes() == plain[0][:, 9:].tobytes()
    assert low.tobytes() == plain[1].tobytes() and high.tobytes() == plain[2].tobytes()


def separate_files(program, folder, image, options):
    write_exr(folder / "in.exr", image)
    run(program, folder / "in.exr", "-o", folder / "out.exr", "--lowfreq", folder / "low.exr",
        "--highfreq", folder / "high.exr", *options)


RECOMBINES = [
    # (image channels, the colour settings, the command line's options, whether they need the input)
    pytest.param(4, {}, [], False, id="rgba"),
    pytest.param(3, {}, [], False, id="rgb"),
    pytest.param(2, {}, [], False, id="grey-alpha"),
    pytest.param(4, dict(colorspace="HSV", sat=False), ["--colorspace", "hsv", "--sat", "off"], True, id="hsv"),
    pytest.param(3, dict(green=False), ["--green", "off"], True, id="rgb-green-off"),
    pytest.param(6, dict(colorspace="hsv"), ["--colorspace", "hsv"], True, id="hsv-extras"),
]


@pytest.mark.parametrize("channels,colour,options,needs_input", RECOMBINES)
def test_recombine_of_unedited_layers_is_separates_output(program, folder, channels, colour, options, needs_input):
    image = noise((31, 26, channels), seed=channels)
    output, low, high = varnel.separate(image, **SETTINGS, **colour)
    separate_files(program, folder, image, [*OPTIONS, *options])
    source = ["--input", folder / "in.exr"] if needs_input else []
    run(program, "recombine", "--lowfreq", folder / "low.exr", "--highfreq", folder / "high.exr", *source,
        "-o", folder / "re.exr", *options)
    rebuilt = varnel.recombine(low, high, input=image if needs_input else None, **colour)
    assert rebuilt.tobytes() == output.tobytes()
    assert rebuilt.tobytes() == read_back(folder / "re.exr").tobytes()
    # separate()'s settings may be passed as they are; with the input, always its output.
    assert varnel.recombine(low, high, input=image, **SETTINGS, **colour).tobytes() == output.tobytes()


def test_recombine_of_edited_layers_and_into_out():
    image = noise((16, 20, 4), seed=9)
    _, low, high = varnel.separate(image, **SETTINGS)
    # Neutral detail gives the tone back in colour, with the detail's alpha.
    flat = high.copy()
    flat[..., :3] = 0.5
    tone = varnel.recombine(low, flat)
    assert np.allclose(tone[..., :3], low[..., :3], atol=1e-6)
    assert tone[..., 3].tobytes() == high[..., 3].tobytes()
    out = np.full((16, 20, 4), -1, np.float32)
    assert varnel.recombine(low, high, out=out) is out
    assert out.tobytes() == varnel.recombine(low, high).tobytes()


def test_help_says_what_each_new_argument_means():
    for word in ["mask:", "mask_channel:", "invert_mask:", "mask_outputs:", "NaN"]:
        assert word in varnel.separate.__doc__
    for word in ["lowfreq:", "highfreq:", "input:", "colorspace, hue, sat, val, red, green, blue:", "high, low, blend:",
                 "out:", "bit for bit"]:
        assert word in varnel.recombine.__doc__


IMAGE = np.zeros((4, 5, 4), np.float32)
LAYER = np.full((4, 5, 4), 0.5, np.float32)


@pytest.mark.parametrize("call,error,message", [
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 6), np.float32)), varnel.Error, "the mask is 6x4, the image 5x4"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((5, 4, 1), np.float32)), varnel.Error, "of the image's size"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5, 1, 1), np.float32)), varnel.Error, "not of 4 dimensions"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros(20, np.float32)), varnel.Error, "not of 1 dimensions"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5, 3), np.float32), mask_channel="A"), varnel.Error,
     "has no alpha"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5), np.float32), mask_channel="depth"), varnel.Error,
     "not 'depth'"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5), np.float32), mask_channel=3), TypeError, "mask_channel"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5), np.float32), mask_outputs="output,tone"), varnel.Error,
     "no output 'tone'"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5), np.float32), mask_outputs=[1]), TypeError, "mask_outputs"),
    (lambda: varnel.separate(IMAGE, mask=[[0.0]]), TypeError, "mask is a numpy array"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5), np.int32)), TypeError, "dtype int32"),
    (lambda: varnel.separate(IMAGE, mask_outputs="output"), varnel.Error, "need a mask"),
    (lambda: varnel.separate(IMAGE, invert_mask=True), varnel.Error, "need a mask"),
    (lambda: varnel.separate(IMAGE, mask=np.zeros((4, 5)), strength=1), TypeError, "unexpected keyword argument 'strength'"),
    (lambda: varnel.recombine(LAYER, LAYER, blend=float("nan")), varnel.Error, "--blend takes a number"),
    (lambda: varnel.recombine(LAYER, LAYER, colorspace="lab"), varnel.Error, "not 'lab'"),
    (lambda: varnel.recombine(LAYER, LAYER, colorspace="hsv"), varnel.Error, "needs the source"),
    (lambda: varnel.recombine(LAYER, LAYER, blue=False), varnel.Error, "needs the source"),
    (lambda: varnel.recombine(LAYER, LAYER[:3]), varnel.Error, "one size"),
    (lambda: varnel.recombine(LAYER, LAYER, input=IMAGE[:, :4]), varnel.Error, "one size"),
    (lambda: varnel.recombine(LAYER, LAYER, input="in.exr"), TypeError, "input is a numpy array"),
    (lambda: varnel.recombine(LAYER, LAYER, out=np.zeros((4, 5, 3), np.float32)), ValueError, "shape"),
    (lambda: varnel.recombine(LAYER, LAYER, detail=1), TypeError, "unexpected keyword argument 'detail'"),
    (lambda: varnel.recombine(LAYER[:0], LAYER[:0]), varnel.Error, "empty"),
])
def test_bad_arguments_raise_and_never_crash(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)
