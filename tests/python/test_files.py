"""read()'s ImageInfo and write()'s type, compression and metadata, held against files
that OpenImageIO writes and reads back on its own."""

import os

import numpy as np
import OpenImageIO as oiio
import pytest

import varnel
from imagefiles import noise, read_back


def write_with_oiio(path, array, type, names, attributes=()):
    header = oiio.ImageSpec(array.shape[1], array.shape[0], array.shape[2], type)
    header.channelnames = names
    header.alpha_channel = names.index("A") if "A" in names else -1
    for name, value in attributes:
        header.attribute(name, value)
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), header), oiio.geterror()
    assert out.write_image(np.ascontiguousarray(array))
    out.close()


def header(path):
    image = oiio.ImageInput.open(str(path))
    assert image, oiio.geterror()
    found = image.spec()
    image.close()
    return found


# (file, its type, its channels, what it carries, read()'s channel names, format, colour
# space, compression)
READ = [
    pytest.param("rgba.exr", "half", ("R", "G", "B", "A"), [("compression", "piz"), ("Artist", "Ada")],
                 ("R", "G", "B", "A"), "half", "Linear", "piz", id="exr-half-piz"),
    pytest.param("depth.exr", "float", ("R", "G", "B", "Z"), [("compression", "zip")],
                 ("R", "G", "B", "A", "Z"), "float", "Linear", "zip", id="exr-extra-without-alpha"),
    pytest.param("rgb.png", "uint8", ("R", "G", "B"), [], ("R", "G", "B"), "uint8", "sRGB", None, id="png"),
    pytest.param("grey.tif", "uint16", ("Y",), [("compression", "lzw")], ("Y",), "uint16", None, "lzw", id="tiff-grey"),
    pytest.param("ya.exr", "half", ("Y", "A"), [("compression", "zip")], ("Y", "A"), "half", "Linear", "zip", id="grey-alpha"),
    # Grey with a further channel reads as red, green and blue alike, alpha added.
    pytest.param("yz.exr", "float", ("Y", "Z"), [("compression", "zip")], ("Y", "Y", "Y", "A", "Z"), "float", "Linear", "zip",
                 id="grey-with-extra"),
]


@pytest.mark.parametrize("name,type,names,attributes,channels,format,colorspace,compression", READ)
def test_read_tells_what_the_file_says(folder, name, type, names, attributes, channels, format, colorspace, compression):
    values = noise((5, 7, len(names))).clip(0, 1)
    write_with_oiio(folder / name, values, type, names, attributes)
    image = varnel.read(str(folder / name))
    assert isinstance(image, np.ndarray) and isinstance(image, varnel.Image) and image.dtype == np.float32
    info = image.info
    assert (info.width, info.height, info.nchannels) == (7, 5, len(channels)) == (image.shape[1], image.shape[0], image.shape[2])
    assert info.channelnames == channels
    assert info.format == format
    assert info.compression == compression
    written = header(folder / name)
    assert info.colorspace == (colorspace if colorspace else written.get_string_attribute("oiio:ColorSpace") or None)
    for key, value in attributes:
        if key != "compression":
            assert info.attributes[key] == value == info.getattribute(key)
    # The pixels, as OpenImageIO reads them, in read()'s channel order.
    expected = read_back(folder / name)
    for index, channel in enumerate(channels):
        if channel in names:
            assert np.array_equal(image[..., index], expected[..., names.index(channel)]), channel


def test_an_image_keeps_its_info_while_its_shape_is_the_files(folder):
    write_with_oiio(folder / "in.exr", noise((4, 6, 4)), "float", ("R", "G", "B", "A"))
    image = varnel.read(str(folder / "in.exr"))
    assert (image * 2).info is image.info and image.copy().info is image.info
    assert image[..., :3].info is None and image[1:].info is None
    # Old callers take it as the array it is.
    assert np.asarray(image).tobytes() == read_back(folder / "in.exr").tobytes()
    assert varnel.separate(image, high="1px")[0].shape == image.shape


# (file, write()'s keywords, the type, compression and attributes a fresh reader finds)
WRITE = [
    pytest.param("half.exr", dict(type="half", compression="dwaa:45"), "half", "dwaa", {}, id="exr-half-dwaa"),
    pytest.param("float.exr", dict(compression="zip", attributes={"Artist": "Ada", "frames": 24, "gain": 1.5}),
                 "float", "zip", {"Artist": "Ada", "frames": 24, "gain": 1.5}, id="exr-float-attributes"),
    pytest.param("sixteen.tif", dict(type="uint16", compression="lzw"), "uint16", "lzw", {}, id="tiff-uint16-lzw"),
    pytest.param("eight.png", dict(type="uint8"), "uint8", None, {}, id="png-uint8"),
    # An EXR reads as linear in OpenImageIO: varnel's own record names the space.
    pytest.param("tagged.exr", dict(colorspace="ACEScg"), "float", None, {"varnel:ColorSpace": "ACEScg"}, id="colour-tag"),
]


@pytest.mark.parametrize("name,keywords,type,compression,attributes", WRITE)
def test_write_without_like_takes_type_compression_and_attributes(folder, name, keywords, type, compression, attributes):
    image = noise((6, 9, 4)).clip(0, 1)
    image[..., :3] *= image[..., 3:]  # premultiplied, as the module takes images
    varnel.write(str(folder / name), image, **keywords)
    written = header(folder / name)
    assert written.format == type
    assert tuple(written.channelnames) == ("R", "G", "B", "A")
    if compression:
        assert written.get_string_attribute("compression").startswith(compression)
    for key, value in attributes.items():
        assert written.getattribute(key) == value
    if "colorspace" in keywords:
        assert varnel.read(str(folder / name)).info.colorspace == keywords["colorspace"]
    assert written.get_string_attribute("Software").startswith("varnel ")
    back = read_back(folder / name)
    if type == "float":
        assert back.tobytes() == image.tobytes()
    else:
        # A code's step; twice that where colour is stored divided by alpha (PNG) and
        # multiplied back on reading; a lossy codec's error far beyond.
        step = {"half": 1e-3, "uint16": 1 / 65535, "uint8": 2 / 255}[type]
        assert np.abs(back - image).max() <= step * (1 if compression != "dwaa" else 40)


@pytest.mark.parametrize("shape,names", [((5, 4), ("Y",)), ((5, 4, 2), ("Y", "A")), ((5, 4, 3), ("R", "G", "B")),
                                         ((5, 4, 6), ("R", "G", "B", "A", "channel4", "channel5"))])
def test_write_names_channels_by_their_count(folder, shape, names):
    image = noise(shape).clip(0, 1)
    varnel.write(str(folder / "out.exr"), image)
    assert tuple(header(folder / "out.exr").channelnames) == names
    back = read_back(folder / "out.exr")
    assert back.tobytes() == image.reshape(back.shape).tobytes()


def test_an_image_read_writes_back_with_its_channel_names_and_colour_space(folder):
    write_with_oiio(folder / "in.exr", noise((4, 6, 5)), "float", ("R", "G", "B", "A", "Z"))
    image = varnel.read(str(folder / "in.exr"))
    varnel.write(str(folder / "out.exr"), image)
    assert tuple(header(folder / "out.exr").channelnames) == ("R", "G", "B", "A", "Z")
    assert read_back(folder / "out.exr").tobytes() == read_back(folder / "in.exr").tobytes()


@pytest.mark.parametrize("name,keywords,error,code,message", [
    ("out.png", dict(compression="dwaa"), varnel.Error, 2, "PNG, which takes no dwaa"),
    ("out.exr", dict(type="float17"), varnel.Error, 2, "-d takes uint8"),
    ("out.xyz", {}, varnel.Error, 4, "varnel writes no format of the extension '.xyz'"),
    ("missing/out.exr", {}, varnel.Error, 4, "missing/out.exr"),
    ("out.exr", dict(like="in.exr", type="half"), ValueError, None, "like= lays the file out"),
    ("out.exr", dict(attributes={"bad": [1]}), TypeError, None, "attributes: bad is an int, a float or a str"),
    ("out.exr", dict(attributes={"big": 2**40}), ValueError, None, "does not fit a 32-bit integer"),
    ("out.exr", dict(frames=3), TypeError, None, "write() got an unexpected keyword argument 'frames'"),
])
def test_write_refuses_clearly_and_leaves_nothing(folder, name, keywords, error, code, message):
    write_with_oiio(folder / "in.exr", noise((4, 6, 4)), "float", ("R", "G", "B", "A"))
    if "like" in keywords:
        keywords = dict(keywords, like=str(folder / keywords["like"]))
    with pytest.raises(error) as raised:
        varnel.write(str(folder / name), noise((4, 6, 4)), **keywords)
    assert message in str(raised.value)
    if code is not None:
        assert raised.value.code == code
    assert os.listdir(folder) == ["in.exr"]
