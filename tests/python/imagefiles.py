"""Test images and files, written and read back with OpenImageIO, not with the module."""

import numpy as np
import OpenImageIO as oiio


def noise(shape, seed=1):
    return np.random.default_rng(seed).uniform(-0.25, 1.25, shape).astype(np.float32)


def write_exr(path, array):
    if array.ndim == 2:
        array = array[:, :, np.newaxis]
    spec = oiio.ImageSpec(array.shape[1], array.shape[0], array.shape[2], "float")
    if array.shape[2] <= 2:  # grey, and grey with alpha, as the module takes 1 and 2 channels
        spec.channelnames = ("Y", "A")[:array.shape[2]]
        spec.alpha_channel = 1 if array.shape[2] == 2 else -1
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), spec)
    assert out.write_image(np.ascontiguousarray(array))
    out.close()


def read_back(path):
    """Pixels as a fresh OpenImageIO reader sees them, not through the module."""
    image = oiio.ImageInput.open(str(path))
    assert image, oiio.geterror()
    pixels = image.read_image("float")
    image.close()
    return pixels
