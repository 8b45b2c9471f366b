"""Wrong arguments are refused in one short line that names them, as Python refuses a
function's arguments, the valid keywords read from the tool's declarations, and never
with the arguments' values (a whole array) printed."""

import numpy as np
import pytest

import varnel

IMAGE = np.full((64, 64, 4), 0.25, np.float32)


def controls():
    return ", ".join(varnel.describe()["controls"])


@pytest.mark.parametrize("call,message", [
    (lambda: varnel.separate(IMAGE, sharpnes=1),
     "separate() got an unexpected keyword argument 'sharpnes'; it takes image, mask, mask_channel, invert_mask, "
     "mask_outputs, colorconfig, in_colorspace, working_space, out_colorspace, out and the tool's controls {controls}"),
    (lambda: varnel.recombine(IMAGE, IMAGE, layers="l.exr"),
     "recombine() got an unexpected keyword argument 'layers'; it takes lowfreq, highfreq, input, colorconfig, "
     "in_colorspace, working_space, out_colorspace, out and the tool's controls {controls}"),
    (lambda: varnel.separate(IMAGE, 0.5), "separate() takes 1 positional argument (image) but 2 were given"),
    (lambda: varnel.recombine(IMAGE), "recombine() missing required argument 'highfreq'"),
    (lambda: varnel.recombine(IMAGE, IMAGE, IMAGE),
     "recombine() takes 2 positional arguments (lowfreq, highfreq) but 3 were given"),
    (lambda: varnel.separate(IMAGE, image=IMAGE), "separate() got multiple values for argument 'image'"),
    (lambda: varnel.separate(), "separate() missing required argument 'image'"),
    (lambda: varnel.separate(IMAGE, mask=IMAGE, invert_mask="yes"), "invert_mask is True or False, not str"),
    (lambda: varnel.separate([[0.5]]), "image is a numpy array, not list"),
    (lambda: varnel.recombine(IMAGE, "high.exr"), "highfreq is a numpy array, not str"),
    (lambda: varnel.separate(IMAGE, colorconfig=1.0), "colorconfig is a text, not float"),
    (lambda: varnel.write("o.exr", IMAGE, IMAGE), "write() takes 2 positional arguments (path, image) but 3 were given"),
    (lambda: varnel.write("o.exr", IMAGE, depth=16),
     "write() got an unexpected keyword argument 'depth'; it takes path, image, like, type, compression, attributes, "
     "colorspace"),
])
def test_wrong_arguments_are_named_in_one_short_line(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    text = str(raised.value)
    assert text == message.format(controls=controls())
    assert "\n" not in text and "array(" not in text and "0.25" not in text and len(text) < 400
