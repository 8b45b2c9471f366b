# The types of the module varnel, for editors and type checkers: installed beside the
# module. Its functions take (*args, **kwargs) and check them at run time; this names
# them. The controls are the frequency-separation tool's (varnel.describe()["controls"]),
# which tests/python/test_stub.py holds this file to.
import os
from typing import Any, Literal, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

__version__: str

_Array = numpy.typing.NDArray[Any]
_Float32 = numpy.typing.NDArray[numpy.float32]
_Path = Union[str, os.PathLike[str]]
# A blur size: a fraction of the image width, or a text of pixels such as "3px".
_Size = Union[float, str, None]
_Number = Union[float, str, None]
_Switch = Union[bool, float, str, None]
_ColourMode = Union[Literal["RGB", "HSV", "rgb", "hsv"], float, str, None]

class Error(ValueError):
    # The command line's exit code for it: 1 processing, 2 a bad setting, 3 an input
    # that cannot be read, 4 an output that cannot be written.
    code: int

class Warning(UserWarning): ...

class ImageInfo:
    width: int
    height: int
    channelnames: Tuple[str, ...]
    format: str
    colorspace: Optional[str]
    compression: Optional[str]
    attributes: dict[str, Union[int, float, str]]
    @property
    def nchannels(self) -> int: ...
    def getattribute(self, name: str, default: Any = None) -> Any: ...

class Image(numpy.ndarray[Any, numpy.dtype[numpy.float32]]):
    info: Optional[ImageInfo]

def separate(
    image: _Array,
    *,
    mask: Optional[_Array] = None,
    mask_channel: Optional[str] = None,
    invert_mask: bool = False,
    mask_outputs: Union[str, Sequence[str], None] = None,
    colorconfig: Optional[_Path] = None,
    in_colorspace: Optional[str] = None,
    working_space: Optional[str] = None,
    out_colorspace: Optional[str] = None,
    out: Optional[Tuple[_Float32, _Float32, _Float32]] = None,
    colorspace: _ColourMode = None,
    hue: _Switch = None,
    sat: _Switch = None,
    val: _Switch = None,
    high: _Size = None,
    blend: _Number = None,
    low: _Size = None,
    red: _Switch = None,
    green: _Switch = None,
    blue: _Switch = None,
) -> Tuple[_Float32, _Float32, _Float32]: ...

def recombine(
    lowfreq: _Array,
    highfreq: _Array,
    *,
    input: Optional[_Array] = None,
    colorconfig: Optional[_Path] = None,
    in_colorspace: Optional[str] = None,
    working_space: Optional[str] = None,
    out_colorspace: Optional[str] = None,
    out: Optional[_Float32] = None,
    colorspace: _ColourMode = None,
    hue: _Switch = None,
    sat: _Switch = None,
    val: _Switch = None,
    high: _Size = None,
    blend: _Number = None,
    low: _Size = None,
    red: _Switch = None,
    green: _Switch = None,
    blue: _Switch = None,
) -> _Float32: ...

def read(path: _Path, *, max_memory: Union[int, str, None] = None) -> Image: ...

def write(
    path: _Path,
    image: _Array,
    *,
    like: Optional[_Path] = None,
    type: Optional[str] = None,
    compression: Optional[str] = None,
    colorspace: Optional[str] = None,
    attributes: Optional[dict[str, Union[int, float, str]]] = None,
) -> None: ...

def describe() -> dict[str, Any]: ...
