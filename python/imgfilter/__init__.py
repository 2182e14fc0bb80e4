"""GEM raster IMG files in Python, read and written by the imgfilter module.

This package is a host of the filter module, like imgconv: the module does
all the reading and writing, this package hands it the file and takes the
lines it delivers. Nothing of the file format is decoded in Python.

    import imgfilter
    picture = imgfilter.decode("drawing.img")  # width, height, depth, palette, pixels
    if picture.depth == 1:  # lines of packed bits: written back as they are
        imgfilter.encode("copy.img", picture.width, picture.height, picture.pixels)

`imgfilter.pillow` registers the format with Pillow (Image.open, Image.save
with format="IMG").

Files are read with the complete reading profile (libimgfilter-complete.so,
every header variant and plane count found in real files) unless
profile=EXACT asks for the exact one (libimgfilter.so). A source is a path
(str or os.PathLike), or the file's bytes (bytes, bytearray, memoryview),
which the module reads from memory. Every failure of the module raises
ImgfilterError with the words imgconv prints and the module's result code.

The binding is ctypes over the host library's C API (libimgfilter-host.so)
rather than a C extension: it needs no compiler or Python headers at build
time, one copy serves every Python 3 version, and the C API was made for
such bindings. The cost is a Python call per delivered line, which is small
beside the line's own work.
"""
import ctypes
import os
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Tuple

from imgfilter import _binding

__all__ = [
    "COMPLETE",
    "EXACT",
    "FileInfo",
    "ImgfilterError",
    "Picture",
    "decode",
    "encode",
    "info",
    "line_bytes",
    "row_bytes",
]

COMPLETE = "complete"
EXACT = "exact"

_PROFILES = {COMPLETE: _binding.PROFILE_COMPLETE, EXACT: _binding.PROFILE_EXACT}
_DEFAULT_NAME = "<bytes>"


class ImgfilterError(OSError):
    """A failure of the filter module, in imgconv's words.

    `result` is the module's result code (filter/records.h), `operation`
    "info", "load" or "save", `lines_delivered` the lines a load gave
    before it failed, and `picture` what a failed load read up to then (its
    pixels hold those lines; None when the load delivered no line or handed
    its lines to a callback)."""

    def __init__(self, message, result, operation, lines_delivered=0, picture=None, errno=None):
        super().__init__(message)
        self.errno = errno  # the system's reason, when the file did not open
        self.result = result
        self.operation = operation
        self.lines_delivered = lines_delivered
        self.picture = picture

    def __str__(self):
        return self.args[0]


@dataclass(frozen=True)
class FileInfo:
    """What the module reports of a file before loading it."""

    width: int
    height: int
    depth: int  # bits per pixel of a delivered line: 1, 4, 8 or 24
    size_in_bytes: int  # of the picture with rows padded to 32 bits
    compression: str
    dpi: Tuple[int, int]  # (x, y); 0 where the file does not say


@dataclass
class Picture:
    """A loaded picture: `pixels` holds `height` lines of `line_bytes` each,
    top line first, as the module delivers them (depth 1: 8 pixels a byte,
    the first in the top bit; 4: two pixels a byte, the first in the high
    half; 8: a byte a pixel; 24: red, green, blue). `palette` has the
    (red, green, blue) colour of every pixel value; it is empty for true
    colour. `pixels` is None when the lines went to a callback."""

    width: int
    height: int
    depth: int
    line_bytes: int
    dpi: Tuple[int, int]
    palette: List[Tuple[int, int, int]] = field(default_factory=list)
    pixels: Optional[bytearray] = None


def line_bytes(depth, width):
    """The bytes of one delivered line of `width` pixels at `depth`."""
    if depth == 1:
        return (width + 7) // 8
    if depth == 4:
        return (width + 1) // 2
    if depth == 8:
        return width
    if depth == 24:
        return 3 * width
    raise ValueError(f"no line layout for depth {depth}")


def row_bytes(width):
    """The bytes of one row that encode() takes: 8 pixels a byte."""
    return (width + 7) // 8


def info(source, *, profile=COMPLETE, name=_DEFAULT_NAME) -> FileInfo:
    """What the module reports of an IMG file (its fltInfo)."""
    code = _profile_code(profile)
    return _with_source(source, name, lambda file_name: _file_info(_probe(file_name, code)))


def decode(
    source,
    on_line: Optional[Callable[[int, bytes], object]] = None,
    *,
    profile=COMPLETE,
    name=_DEFAULT_NAME,
    read_buffer_size=0,
) -> Picture:
    """Loads an IMG file.

    Without `on_line` the returned Picture holds the whole picture. With it,
    every line goes to on_line(index, line) as the module delivers it and
    only the picture's description is returned. on_line returning False
    stops the load there (decode returns the description, palette
    included); an exception raised by on_line stops it and is raised again
    here."""
    code = _profile_code(profile)
    return _with_source(source, name, lambda file_name: _load(file_name, code, on_line, read_buffer_size))


def encode(target, width, height, rows, *, dpi=0, name=_DEFAULT_NAME):
    """Writes a 1-plane IMG file of width x height pixels.

    `rows` is either bytes-like, `height` rows of row_bytes(width) bytes,
    or a function rows(index) giving one such row; a set bit is ink (black),
    the first pixel in the top bit. `dpi` 0 lets the module record its
    default. `target` is a path, or None to get the file's bytes back."""
    fetch = _row_source(rows, width, height)
    if target is None:
        with _binding.MemoryKernel() as kernel:
            _save(name, width, height, dpi, fetch)
            return kernel.file(name)
    _save(os.fspath(target), width, height, dpi, fetch)
    return None


# ---- the work --------------------------------------------------------------


def _profile_code(profile):
    try:
        return _PROFILES[profile]
    except KeyError:
        raise ValueError(f"profile must be {COMPLETE!r} or {EXACT!r}, not {profile!r}") from None


def _is_path(source):
    return isinstance(source, (str, os.PathLike))


def _with_source(source, name, work):
    """Runs work(file name) on a path, or on the source's bytes put in a
    memory kernel under `name` for the length of the call."""
    if _is_path(source):
        return work(os.fspath(source))
    if hasattr(source, "read"):
        source = source.read()
    with _binding.MemoryKernel() as kernel:
        kernel.add_file(name, source)
        return work(name)


def _probe(file_name, profile):
    file_info = _binding.FltFileInfo()
    host = _binding.library()
    result = host.imghostInfo(_binding.module(profile), os.fsencode(file_name), ctypes.byref(file_info))
    if result == _binding.FLT_OPEN_FAILED:
        text, reason = _binding.open_failure_text(file_name)
        raise ImgfilterError(text, result, "info", errno=reason)
    if result != _binding.FLT_OK:
        text = _binding.failure_text(_binding.OPERATION_INFO, result, file_name, profile=profile)
        raise ImgfilterError(text, result, "info")
    return file_info


def _file_info(file_info):
    return FileInfo(
        width=file_info.width,
        height=file_info.height,
        depth=file_info.bitsPerPixel,
        size_in_bytes=file_info.sizeInBytes,
        compression=file_info.compression.decode("latin-1"),
        dpi=(file_info.xResolution, file_info.yResolution),
    )


def _describe(picture):
    count = max(0, min(picture.colourCount, 256))
    return Picture(
        width=picture.width,
        height=picture.height,
        depth=picture.depth,
        line_bytes=picture.lineBytes,
        dpi=(picture.xResolution, picture.yResolution),
        palette=[(entry.red, entry.green, entry.blue) for entry in picture.palette[:count]],
    )


class _LineSink:
    """Takes the delivered lines: into one buffer of the picture's size, or
    to the caller's function. Remembers an exception to raise it once the
    module has returned, since none may cross the C boundary."""

    def __init__(self, on_line):
        self.on_line = on_line
        self.pixels = None
        self.failure = None
        self.stopped = False

    def __call__(self, user, picture, line, index):
        try:
            size = picture.contents.lineBytes
            if self.on_line is not None:
                if self.on_line(index, ctypes.string_at(line, size)) is False:
                    self.stopped = True
                    return _binding.HOST_STOPPED
            else:
                self._store(picture.contents, line, index, size)
            return _binding.FLT_OK
        except BaseException as failure:  # noqa: B036 - raised again after the load
            self.failure = failure
            return _binding.HOST_STOPPED

    def _store(self, picture, line, index, size):
        # Grown line by line, so a file that claims a huge picture and ends
        # early costs only the lines it has.
        if self.pixels is None:
            self.pixels = bytearray()
        if index * size != len(self.pixels):
            raise ImgfilterError(f"line {index} out of order", _binding.FLT_BAD_FORMAT, "load")
        self.pixels += ctypes.string_at(line, size)


def _load(file_name, profile, on_line, read_buffer_size):
    file_info = _probe(file_name, profile)
    sink = _LineSink(on_line)
    picture = _binding.ImghostPicture()
    delivered = ctypes.c_int32(0)
    host = _binding.library()
    result = host.imghostLoad(
        _binding.module(profile),
        os.fsencode(file_name),
        ctypes.byref(file_info),
        read_buffer_size,
        _binding.LINE_FUNCTION(sink),
        None,
        ctypes.byref(picture),
        ctypes.byref(delivered),
    )
    described = _describe(picture)
    if on_line is None:
        described.pixels = sink.pixels if sink.pixels is not None else bytearray()
    if sink.failure is not None:
        raise sink.failure
    if result != _binding.FLT_OK and not (sink.stopped and result == _binding.HOST_STOPPED):
        text = _binding.failure_text(
            _binding.OPERATION_LOAD, result, file_name, delivered.value + 1, file_info.height, profile
        )
        partial = described if on_line is None and delivered.value > 0 else None
        raise ImgfilterError(text, result, "load", delivered.value, partial)
    return described


def _row_source(rows, width, height):
    """A function index -> one row's bytes, checked for its length."""
    if width <= 0 or height <= 0:
        raise ValueError(f"a picture of {width} x {height} pixels has no rows to write")
    size = row_bytes(width)
    if callable(rows):
        fetch = rows
    else:
        view = memoryview(rows).cast("B")
        if len(view) < size * height:
            raise ValueError(f"{len(view)} bytes of rows, {size * height} needed")

        def fetch(index):
            return view[index * size : (index + 1) * size]

    def checked(index):
        row = bytes(fetch(index))
        if len(row) != size:
            raise ValueError(f"row {index} has {len(row)} bytes, {size} needed")
        return row

    return checked


class _RowSource:
    """Hands rows to the module's save; remembers an exception as _LineSink
    does."""

    def __init__(self, fetch):
        self.fetch = fetch
        self.failure = None

    def __call__(self, user, row, index):
        try:
            data = self.fetch(index)
            ctypes.memmove(row, data, len(data))
            return _binding.FLT_OK
        except BaseException as failure:  # noqa: B036 - raised again after the save
            self.failure = failure
            return _binding.HOST_STOPPED


def _save(file_name, width, height, dpi, fetch):
    source = _RowSource(fetch)
    host = _binding.library()
    module = _binding.module(_binding.PROFILE_COMPLETE)
    result = host.imghostSave(
        module, os.fsencode(file_name), width, height, int(round(dpi)), _binding.ROW_FUNCTION(source), None
    )
    if source.failure is not None:
        raise source.failure
    if result != _binding.FLT_OK:
        text = _binding.failure_text(_binding.OPERATION_SAVE, result, file_name)
        raise ImgfilterError(text, result, "save")
