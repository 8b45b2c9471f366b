"""The small pictures the layered-file tests run on (GIMP's filter and the readers of
varnel's documents), and their reading back through OpenImageIO."""

import numpy as np
import OpenImageIO as oiio

WIDTH, HEIGHT = 61, 37  # odd, so that no row or column count is a power of two


def picture(channels, linear, seed):
    """A smooth picture with detail at every scale and, with four channels, an alpha
    that is 0, 1 and every value between (a ramp and a hole)."""
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    rng = np.random.default_rng(seed)
    rgb = [0.5 + 0.3 * np.sin(0.31 * xs + c) * np.cos(0.23 * ys - c) + 0.12 * rng.random((HEIGHT, WIDTH)) for c in range(3)]
    pixels = np.stack(rgb, axis=-1)
    if linear:
        pixels = pixels ** 2.2 * 1.15  # some values above 1, as a linear render has
    if channels == 4:
        ramp = np.clip(xs / (WIDTH - 1) * 1.4 - 0.2, 0, 1)
        hole = np.hypot(xs - 40, ys - 18) < 6
        pixels = np.dstack([pixels, np.where(hole, 0.0, ramp)])
    return pixels


def write_picture(file, channels, format, linear, seed):
    """The picture written to `file` in `format` (OpenImageIO's type); RuntimeError when
    it cannot be. EXR holds premultiplied colour; PNG and TIFF hold colour as it is."""
    pixels = picture(channels, linear, seed)
    layout = oiio.ImageSpec(WIDTH, HEIGHT, channels, format)
    if file.endswith(".exr"):
        if channels == 4:
            pixels[..., :3] *= pixels[..., 3:]
    else:
        layout.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(file)
    if not out or not out.open(file, layout) or not out.write_image(pixels.astype(np.float32)):
        raise RuntimeError(f"cannot write {file}: {oiio.geterror()}")
    out.close()


def read(file, subimage=0, unassociated=True, page=None):
    """Every channel of one subimage as float64, (height, width, channels): colour as the
    file stores it (`unassociated`), else premultiplied. `page`: the TIFF page of that
    name rather than a subimage's number."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1 if unassociated else 0)
    image = oiio.ImageInput.open(file, config)
    if not image:
        raise RuntimeError(f"{file}: {oiio.geterror()}")
    if page is not None:
        subimage = 0
        while image.spec().get_string_attribute("tiff:PageName") != page:
            subimage += 1
            if not image.seek_subimage(subimage, 0):
                raise RuntimeError(f"{file} has no page {page}")
    elif not image.seek_subimage(subimage, 0):
        raise RuntimeError(f"{file}, subimage {subimage}: {oiio.geterror()}")
    layout = image.spec()
    # the short read_image(chbegin, chend, format) reads subimage 0 whatever was sought
    pixels = image.read_image(subimage, 0, 0, layout.nchannels, oiio.FLOAT)
    image.close()
    return np.asarray(pixels, dtype=np.float64).reshape(layout.height, layout.width, layout.nchannels)
