"""The Python module varnel: the same separation as the command line, on numpy arrays."""

import os
import subprocess
import threading
import time

import numpy as np
import pytest

import varnel
from imagefiles import noise, read_back, write_exr


SETTINGS = [
    pytest.param(dict(high="3px", low=0.02, blend=0.7), ["--high", "3px", "--low", "0.02", "--blend", "0.7"], id="rgb"),
    pytest.param(dict(high=0.004, low="5px", blend=1.3, colorspace="HSV", sat=False),
                 ["--high", "0.004", "--low", "5px", "--blend", "1.3", "--colorspace", "hsv", "--sat", "off"], id="hsv"),
    pytest.param(dict(high="2px", low="2px", blend=0.5, colorspace=1, red=False),
                 ["--high", "2px", "--low", "2px", "--blend", "0.5", "--colorspace", "1", "--red", "off"], id="hsv-no-red"),
]


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("keywords,options", SETTINGS)
def test_bit_identical_to_the_command_line(program, folder, channels, keywords, options):
    image = noise((37, 61, channels), seed=channels)
    write_exr(folder / "in.exr", image)
    run = subprocess.run([program, str(folder / "in.exr"), "-o", str(folder / "out.exr"), "--lowfreq",
                          str(folder / "low.exr"), "--highfreq", str(folder / "high.exr"), *options],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert np.array_equal(varnel.read(str(folder / "in.exr")), image)
    results = varnel.separate(image, **keywords)
    for name, result in zip(["out.exr", "low.exr", "high.exr"], results):
        expected = read_back(folder / name)
        assert expected.shape == result.shape
        assert expected.tobytes() == result.tobytes(), name
        assert np.array_equal(varnel.read(str(folder / name)), expected)


@pytest.mark.parametrize("shape", [(1, 1, 3), (1, 1, 1), (5, 3, 1), (3, 7, 3), (9, 4, 4), (6, 5, 6), (4, 4, 2), (7, 3)])
def test_shapes_and_channels(shape):
    image = noise(shape)
    output, low, high = varnel.separate(image, high="1px", low="1px", blend=0.5)
    for result in (output, low, high):
        assert result.shape == image.shape and result.dtype == np.float32
    # High = Low at blend 0.5 gives the input back, to rounding.
    assert np.allclose(output, image, atol=1e-5)
    if len(shape) == 3 and shape[2] > 4:
        # Channels beyond RGBA pass into Output unchanged.
        assert np.array_equal(output[..., 4:], image[..., 4:])


def test_grey_is_rgb_of_equal_channels():
    grey = noise((8, 11, 1))
    rgb = np.repeat(grey, 3, axis=2)
    for result_grey, result_rgb in zip(varnel.separate(grey, high="2px", low="3px", blend=0.8),
                                       varnel.separate(rgb, high="2px", low="3px", blend=0.8)):
        assert np.array_equal(result_grey[..., 0], result_rgb[..., 0])


@pytest.mark.parametrize("view", [
    lambda a: a[::2, 1::3, :],
    lambda a: a.transpose(1, 0, 2),
    lambda a: a[::-1, :, ::-1],
    lambda a: np.moveaxis(np.ascontiguousarray(np.moveaxis(a, 2, 0)), 0, 2),  # planar
], ids=["strided", "transposed", "reversed", "planar"])
def test_non_contiguous_views(view):
    image = view(noise((30, 24, 4)))
    assert not image.flags.c_contiguous
    expected = varnel.separate(np.ascontiguousarray(image), high="2px", low=0.05)
    for got, want in zip(varnel.separate(image, high="2px", low=0.05), expected):
        assert got.tobytes() == want.tobytes()


def test_other_dtypes_follow_the_stated_rule():
    image = noise((6, 7, 3))
    as_float32 = varnel.separate(image, high="1px")
    for other in (np.float64, np.float16, ">f4"):
        converted = image.astype(other)
        expected = varnel.separate(converted.astype(np.float32), high="1px")
        for got, want in zip(varnel.separate(converted, high="1px"), expected):
            assert got.dtype == np.float32 and np.array_equal(got, want)
    for got, want in zip(varnel.separate(image.astype(np.float64), high="1px"), as_float32):
        assert np.array_equal(got, want)
    codes = (np.arange(6 * 7 * 3, dtype=np.uint8).reshape(6, 7, 3) * 3)
    scaled = (codes.astype(np.float64) / 255).astype(np.float32)
    for got, want in zip(varnel.separate(codes, high="1px"), varnel.separate(scaled, high="1px")):
        assert np.array_equal(got, want)


@pytest.mark.parametrize("call,error,message", [
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.int32)), TypeError, "dtype int32"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), bool)), TypeError, "dtype bool"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.complex64)), TypeError, "dtype complex64"),
    (lambda: varnel.separate(np.zeros(4, np.float32)), ValueError, "not of 1 dimensions"),
    (lambda: varnel.separate(np.zeros((2, 4, 4, 3), np.float32)), ValueError, "not of 4 dimensions"),
    (lambda: varnel.separate(np.zeros((0, 4, 3), np.float32)), varnel.Error, "the image is empty"),
    (lambda: varnel.separate(np.zeros((4, 4, 65), np.float32)), varnel.Error, "65 channels"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.float32), high=float("nan")), varnel.Error,
     "--high takes a number, or a number of pixels such as 12px, not 'nan'"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.float32), blend=float("inf")), varnel.Error, "--blend takes a number"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.float32), blend="2px"), varnel.Error, "only sizes"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.float32), colorspace="lab"), varnel.Error,
     "--colorspace takes RGB, HSV, or a number, not 'lab'"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.float32), high=[1]), TypeError, "High takes a number"),
    (lambda: varnel.separate(np.zeros((4, 4, 3), np.float32), sharpness=1), TypeError, "separate() got an unexpected keyword argument 'sharpness'"),
    (lambda: varnel.separate("image"), TypeError, ""),
    (lambda: varnel.read("/nonexistent/in.exr"), varnel.Error, "/nonexistent/in.exr: no such file"),
])
def test_bad_arguments_raise_clear_exceptions(call, error, message):
    with pytest.raises(error, match=None) as raised:
        call()
    assert message in str(raised.value)


def test_error_codes_are_the_command_lines():
    with pytest.raises(varnel.Error) as usage:
        varnel.separate(np.zeros((2, 2, 3), np.float32), blend="x")
    assert usage.value.code == 2 and isinstance(usage.value, ValueError)
    with pytest.raises(varnel.Error) as missing:
        varnel.read("/nonexistent.exr")
    assert missing.value.code == 3


def test_write_is_the_checked_writer(folder):
    image = noise((9, 10, 4))
    write_exr(folder / "like.exr", image)
    output = varnel.separate(image, high="1px", low="2px")[0]
    varnel.write(str(folder / "out.exr"), output, like=str(folder / "like.exr"))
    assert read_back(folder / "out.exr").tobytes() == output.tobytes()
    with pytest.raises(varnel.Error) as failed:
        varnel.write(str(folder / "missing" / "out.exr"), output, like=str(folder / "like.exr"))
    assert failed.value.code == 4
    with pytest.raises(varnel.Error, match="cannot be laid out like"):
        varnel.write(str(folder / "six.exr"), noise((9, 10, 6)), like=str(folder / "like.exr"))
    assert sorted(os.listdir(folder)) == ["like.exr", "out.exr"]


def test_describe_gives_the_declarations():
    description = varnel.describe()
    assert description["class"] == "Tavrin.Quorlin"
    assert description["file"].endswith("Quorlin.plugin")
    assert description["version"]["APIVersion"]
    controls = description["controls"]
    assert set(controls) == {"high", "low", "blend", "colorspace", "hue", "sat", "val", "red", "green", "blue"}
    assert controls["high"]["size"] and not controls["blend"]["size"]
    assert controls["colorspace"]["entries"] == ["RGB", "HSV"]
    assert (controls["high"]["min"], controls["high"]["max"]) == (0.0, 0.01)
    assert [output["id"] for output in description["outputs"]] == ["Output", "LowFreq", "HighFreq"]


def test_the_keywords_and_outputs_are_the_tools():
    description = varnel.describe()
    keywords = list(description["controls"])
    image = np.zeros((4, 4, 3), np.float32)
    # Each keyword sets its own control: a value it refuses is refused under its option.
    for call in (varnel.separate, lambda image, **setting: varnel.recombine(image, image, **setting)):
        for keyword in keywords:
            with pytest.raises(varnel.Error, match=f"^--{keyword} takes "):
                call(image, **{keyword: "x"})
            call(image, **{keyword: None})  # None keeps the starting value
        # Anything else is no argument of the function, a control's ID in its own case too:
        # refused naming it, listing the controls as the tool declares them.
        for other in ["sharpness", "High", "output"]:
            with pytest.raises(TypeError) as refused:
                call(image, **{other: 1})
            assert f"() got an unexpected keyword argument '{other}'; it takes " in str(refused.value)
            assert str(refused.value).endswith(" and the tool's controls " + ", ".join(keywords))
    names = [output["id"].lower() for output in description["outputs"]]
    assert len(varnel.separate(image)) == len(names)
    with pytest.raises(ValueError) as refused:
        varnel.separate(image, out=(image,))
    assert str(refused.value) == f"out takes {len(names)} arrays, one for each output: ({', '.join(names)})"


def test_help_says_what_each_argument_means():
    text = varnel.separate.__doc__
    for word in ["high:", "low:", "blend:", "colorspace:", "hue, sat, val:", "red, green, blue:", "float32", "3px"]:
        assert word in text


def test_the_gil_is_released_while_rendering():
    image = noise((1536, 2048, 4))
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    thread = threading.Thread(target=count)
    thread.start()
    try:
        time.sleep(0.05)
        before = counter[0]
        start = time.perf_counter()
        varnel.separate(image, high=0.01, low=0.05)
        seconds = time.perf_counter() - start
        during = counter[0] - before
    finally:
        stop.set()
        thread.join()
    # Held, the counting thread would wait for the whole render.
    assert during > 1000, f"{during} counts in a {seconds:.2f} s render"


def test_threads_give_what_one_gives_alone():
    images = [noise((40 + i, 50, 4), seed=i) for i in range(6)]
    settings = [dict(high="2px", low=0.03), dict(high=0.005, low="4px", colorspace="hsv", val=False)]
    expected = {(i, s): varnel.separate(images[i], **settings[s]) for i in range(6) for s in range(2)}
    failures = []

    def work(i):
        for repeat in range(4):
            for s in range(2):
                got = varnel.separate(images[i], **settings[s])
                if any(a.tobytes() != b.tobytes() for a, b in zip(got, expected[(i, s)])):
                    failures.append((i, s, repeat))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_no_memory_growth_over_1000_calls():
    image = noise((64, 64, 4))
    for _ in range(100):
        varnel.separate(image, high="2px", low="3px")
    warm = resident_bytes()
    for _ in range(1000):
        varnel.separate(image, high="2px", low="3px")
    # 1000 calls make 3000 outputs of 64 KiB: a leak of any of them shows as 190 MiB.
    assert resident_bytes() - warm < 8 * 1024 * 1024


def test_out_writes_into_the_callers_arrays():
    image = noise((12, 10, 4))
    expected = varnel.separate(image, high="2px", low="3px")
    # A view of a larger array, written in place; the rest of it is left alone.
    big = np.full((3, 12, 20, 4), -9.0, np.float32)
    out = (big[0, :, ::2], big[1, :, 1::2], big[2, :, :10])
    returned = varnel.separate(image, high="2px", low="3px", out=out)
    for got, want, given in zip(returned, expected, out):
        assert got is given and np.array_equal(got, want)
    assert np.all(big[2, :, 10:] == -9.0) and np.all(big[0, :, 1::2] == -9.0)
    for bad, error in [((np.empty((12, 10, 4), np.float64),) * 3, TypeError),
                       ((np.empty((12, 10, 3), np.float32),) * 3, ValueError),
                       ((np.empty((12, 10, 4), np.float32),) * 2, ValueError)]:
        with pytest.raises(error):
            varnel.separate(image, out=bad)
