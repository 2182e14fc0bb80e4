"""GEM raster IMG files in Python, read and written by the imgfilter module.

This package is a host of the filter module, like imgconv: the module does
all the reading and writing, this package hands it the file and takes the
lines it delivers. Nothing of the file format is decoded in Python.

    import imgfilter
    picture = imgfilter.decode("drawing.img")  # width, height, depth, palette, pixels
    imgfilter.encode("copy.img", picture.width, picture.height, picture.pixels,
                     depth=picture.depth, palette=picture.palette)  # the lines as they are
    imgfilter.encode("photo.img", 640, 480, rgb, channels=3)  # the fewest planes that hold it

`imgfilter.pillow` registers the format with Pillow (Image.open, Image.save
with format="IMG").

Files are read with the complete reading profile (libimgfilter-complete.so,
every header variant and plane count found in real files) unless
profile=EXACT asks for the exact one (libimgfilter.so). A source is a path
(str or os.PathLike), or the file's bytes (bytes, bytearray, memoryview),
which the module reads from memory. Every failure of the module raises
ImgfilterError with the words imgconv prints and the module's result code.
A path must name a regular file (a FIFO or a device is refused before it
is opened, as imgconv refuses it); a picture of more pixels than the limit
every host applies (default_max_pixels()) is refused from its header
unless decode's max_pixels= raises it. encode() writes a file beside the
target and renames it over the target only once it is whole.

The binding is ctypes over the host library's C API (libimgfilter-host.so)
rather than a C extension: it needs no compiler or Python headers at build
time, one copy serves every Python 3 version, and the C API was made for
such bindings. No Python code runs per line: the lines come a strip at a
time (the C API's imghostLoadStrips), and only decode(source, on_line)
makes a Python call per line, for those who ask for lines.
"""
import contextlib
import ctypes
import operator
import os
from dataclasses import dataclass, field
from typing import Callable, List, NamedTuple, Optional, Tuple

from imgfilter import _binding, _files

__all__ = [
    "AUTO",
    "COMPLETE",
    "EXACT",
    "FileInfo",
    "ImgfilterError",
    "Picture",
    "PixelLimitError",
    "TooManyColoursError",
    "decode",
    "default_max_pixels",
    "encode",
    "info",
    "line_bytes",
    "row_bytes",
]

COMPLETE = "complete"
EXACT = "exact"
AUTO = "auto"  # encode's depth: the smallest that holds the picture without loss

_PROFILES = {COMPLETE: _binding.PROFILE_COMPLETE, EXACT: _binding.PROFILE_EXACT}
_DEFAULT_NAME = "<bytes>"
_HOSTS_LIMIT = object()  # decode's default max_pixels: every host's limit


class ImgfilterError(OSError):
    """A failure of the filter module, in imgconv's words.

    `result` is the module's result code (filter/records.h), `operation`
    "info", "load" or "save", `lines_delivered` the lines a load gave
    before it failed, and `picture` what a failed load read up to then (its
    pixels hold those lines; None when the load delivered no line or handed
    its lines to a callback). A path the package refused before the module
    saw it (a FIFO, a folder) carries the result the module gives a file it
    cannot open or create."""

    def __init__(self, message, result, operation, lines_delivered=0, picture=None, errno=None):
        super().__init__(message)
        self.errno = errno  # the system's reason, when the file did not open
        self.result = result
        self.operation = operation
        self.lines_delivered = lines_delivered
        self.picture = picture

    def __str__(self):
        return self.args[0]


class PixelLimitError(ImgfilterError):
    """A picture whose header claims more pixels than the limit in force
    (`limit`); refused before any line is read. `result` is None: the module
    was not asked to load it."""

    def __init__(self, message, limit):
        super().__init__(message, None, "load")
        self.limit = limit


class TooManyColoursError(ValueError):
    """A depth asked of encode() that cannot hold the picture's colours:
    `colours` is their count (257 for more than 256), `depth` the depth
    asked for. Raised before any file is made."""

    def __init__(self, message, colours, depth):
        super().__init__(message)
        self.colours = colours
        self.depth = depth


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
    # decode(..., partial=True) of a file that ends or is damaged part-way:
    # the line (counted from 1) in which it does, from which on the lines
    # are paper, and the words an ImgfilterError would have had. None for
    # a whole file.
    ends_in_line: Optional[int] = None
    partial_reason: Optional[str] = None


def line_bytes(depth, width):
    """The bytes of one delivered line of `width` pixels at `depth`, as every
    host of the project counts them (the C API's imghostLineBytes)."""
    if _binding.line_bytes(depth, 1) == 0:  # every depth with lines has a byte for a pixel
        raise ValueError(f"no line layout for depth {depth}")
    return _binding.line_bytes(depth, width)


def row_bytes(width, depth=1):
    """The bytes of one packed row that encode() takes at `depth` (1, 2, 4,
    8 or 24) for `width` pixels (0 to 65535), as the C API counts them
    (imghostSavedRowBytes): (width * depth + 7) // 8."""
    size = _binding.saved_row_bytes(depth, width)
    if size < 0:
        raise ValueError(f"no saved row of {width} pixels at depth {depth!r}")
    return size


def info(source, *, profile=COMPLETE, name=None) -> FileInfo:
    """What the module reports of an IMG file (its fltInfo). `name` is the
    file's name in messages (default: the path, or "<bytes>")."""
    code = _profile_code(profile)
    with _opened(source, name) as file:
        return _file_info(_probe(file, code))


def decode(
    source,
    on_line: Optional[Callable[[int, bytes], object]] = None,
    *,
    profile=COMPLETE,
    name=None,
    read_buffer_size=0,
    max_pixels=_HOSTS_LIMIT,
    partial=False,
) -> Picture:
    """Loads an IMG file.

    Without `on_line` the returned Picture holds the whole picture. With it,
    every line goes to on_line(index, line) as the module delivers it and
    only the picture's description is returned. on_line returning False
    stops the load there (decode returns the description, palette
    included); an exception raised by on_line stops it and is raised again
    here.

    A picture of more than `max_pixels` pixels (width x height; by default
    default_max_pixels(), the limit of every host of the project; None or 0
    for no limit) raises PixelLimitError before any line is read.

    A file that ends or is damaged part-way raises ImgfilterError, unless
    `partial` is true and it gave a line before: the lines after the last
    one it gave are then paper (white, or the palette's lightest colour
    where it has no white), in `pixels` or to on_line, as imgconv decode
    --partial writes them, and the Picture's `ends_in_line` is the line in
    which the file ends, `partial_reason` the error's words."""
    code = _profile_code(profile)
    limit = _pixel_limit(max_pixels)
    with _opened(source, name) as file:
        sink = _PixelSink() if on_line is None else _LineSink(on_line)
        return _load(file, code, sink, read_buffer_size, limit, partial)


def _decode_strips(source, on_strip, *, pixel_bytes=None, name=None, max_pixels=_HOSTS_LIMIT, partial=False):
    """decode() with the lines handed to on_strip(lines) a strip at a time,
    a byte a pixel with `pixel_bytes` (see _StripSink): the Python call a
    strip rather than a line, for the Pillow plugin, whose raw decoder
    takes whole lines in one call."""
    limit = _pixel_limit(max_pixels)
    with _opened(source, name) as file:
        return _load(file, _binding.PROFILE_COMPLETE, _StripSink(on_strip, pixel_bytes), 0, limit, partial)


def encode(target, width, height, rows, *, depth=None, palette=None, channels=None, threshold=None,
           dpi=0, name=None, profile=COMPLETE):
    """Writes an IMG file of width x height pixels (1 to 65535 each) at
    `depth` 1, 2, 4 or 8 planes or 24-bit true colour.

    `rows` is either bytes-like, `height` rows one after the other, or a
    function rows(index) giving one row. What a row holds:

    - without `channels`, a row packed as the module takes it at `depth`,
      row_bytes(width, depth) bytes, the first pixel in the top bits: at
      1 to 8 the pixel values, at 24 red, green and blue. `palette` is the
      (red, green, blue) colour of each pixel value, at most 2^depth of
      them (values without one are black; none at 24, where an empty
      one is taken for none); needed at 2, 4 and 8. At depth
      1 without a palette a set bit is ink (black), the file's plain
      colours. The default depth here is 1.
    - with `channels`, a row of width x channels 8-bit samples: 1 grey, 2
      grey and alpha, 3 red, green and blue, 4 with alpha (alpha laid over
      white paper). The default depth, AUTO, is the smallest that holds the
      picture's colours without loss, by the depth rule every host follows
      (`imgconv encode --depth auto`): white and black 1, with the plain
      colours; any other 2 colours 1, up to 4 colours 2, up to 16 4, up to
      256 8, more 24, the palette lightest first (greys at 8 planes as the
      identity ramp, value = level). An explicit 2, 4 or 8 takes the same
      palette and raises TooManyColoursError when the picture has more
      colours; 24 writes the colours as they are; 1 is the ink rule: a
      pixel is ink when its grey is below `threshold` (a grey level 0 to
      256, default 128), as the package has always saved. A threshold
      without a depth means depth 1. For AUTO the rows are read twice,
      once to count their colours (a function is called twice a row).

    `profile=EXACT` saves with the exact module, which writes 1 plane only:
    there the default depth is 1 and another raises ValueError. `dpi` 0
    lets the module record its default. `target` is a path, or None to get
    the file's bytes back (`name` is then the file's name in messages). A
    file the path names is replaced only by a whole file: a failed save
    leaves it as it was."""
    _check_size(width, height)
    shown = (name or _DEFAULT_NAME) if target is None else os.fsdecode(os.fspath(target))
    plan = _save_plan(shown, rows, width, height, depth, palette, channels, threshold, profile)
    if target is None:
        return _encode_to_memory(shown, width, height, dpi, plan)
    _encode_to_path(shown, width, height, dpi, plan)
    return None


def default_max_pixels():
    """The most pixels decode() takes unless max_pixels= says otherwise:
    the limit every host of the project applies (268435456, 16384 x 16384)."""
    return _binding.default_max_pixels()


# ---- the work --------------------------------------------------------------


class _File(NamedTuple):
    """A file as a ...With call takes it: its name for C, the memory kernel
    that holds it (None: the system's files), and its name in messages."""

    c_name: bytes
    files: Optional[int]
    shown: str


def _profile_code(profile):
    try:
        return _PROFILES[profile]
    except KeyError:
        raise ValueError(f"profile must be {COMPLETE!r} or {EXACT!r}, not {profile!r}") from None


def _pixel_limit(max_pixels):
    """The limit in force: a count of pixels, or None for none."""
    if max_pixels is _HOSTS_LIMIT:
        return _binding.default_max_pixels()
    if max_pixels is None or max_pixels == 0:
        return None
    limit = operator.index(max_pixels)
    if limit < 0:
        raise ValueError(f"max_pixels must be 0 or more, or None, not {max_pixels!r}")
    return limit


def _is_path(source):
    return isinstance(source, (str, os.PathLike))


@contextlib.contextmanager
def _refusals(operation):
    """A path the package refused, raised as the package's failure."""
    try:
        yield
    except _files.FileRefused as refusal:
        raise ImgfilterError(refusal.text, refusal.result, operation, errno=refusal.reason) from None


@contextlib.contextmanager
def _opened(source, name):
    """The source as the module reads it: a path from the system's files,
    checked first, or the source's bytes in a memory kernel under `name`
    for the length of the block."""
    if _is_path(source):
        path = os.fsdecode(os.fspath(source))
        c_name = _binding.c_name(path)
        with _refusals("info"):
            _files.check_readable(path)
        yield _File(c_name, None, name or path)
        return
    if hasattr(source, "read"):
        source = source.read()
    shown = name or _DEFAULT_NAME
    with _binding.MemoryKernel() as kernel:
        kernel.add_file(shown, source)
        yield _File(_binding.c_name(shown), kernel.handle, shown)


def _probe(file, profile):
    file_info = _binding.FltFileInfo()
    host = _binding.library()
    result = host.imghostInfoWith(_binding.module(profile), file.files, file.c_name, ctypes.byref(file_info))
    if result == _binding.FLT_OPEN_FAILED:
        text, reason = _binding.open_failure_text(file.shown)
        raise ImgfilterError(text, result, "info", errno=reason)
    if result != _binding.FLT_OK:
        text = _exact_failure(file, profile, _binding.OPERATION_INFO, result) or _binding.failure_text(
            _binding.OPERATION_INFO, result, file.shown, profile=profile
        )
        raise ImgfilterError(text, result, "info")
    return file_info


def _file_bytes(file):
    """The bytes of the file the module read: from its memory kernel, or
    from the system's files (None when they cannot be read now)."""
    if file.files is not None:
        size = ctypes.c_size_t(0)
        start = _binding.library().imghostMemoryKernelFile(file.files, file.c_name, ctypes.byref(size))
        return ctypes.string_at(start, size.value) if start else None
    try:
        with open(file.c_name, "rb") as data:
            return data.read()
    except OSError:
        return None


def _exact_failure(file, profile, operation, result):
    """imgconv's words for an exact-module failure that a feature of the
    file explains, one the complete module reads ("name: has 2 planes; the
    exact module reads 1, 4 or 8"); None for any other failure."""
    if profile != _binding.PROFILE_EXACT:
        return None
    data = _file_bytes(file)
    cause = _binding.exact_failure_text(data, operation, result) if data is not None else None
    return f"{file.shown}: {cause}" if cause else None


def _refuse_past_limit(file_name, width, height, limit, how_to_raise):
    """Raises PixelLimitError for a picture of more than `limit` pixels
    (None: no limit), in every host's words and then how to raise it."""
    if limit is not None and width * height > limit:
        text = _binding.pixel_limit_text(file_name, width, height, limit)
        raise PixelLimitError(f"{text}; raise it with {how_to_raise}", limit)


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
    """Hands every delivered line to the caller's on_line(index, line), a
    Python call and a copy a line. Remembers an exception to raise it once
    the module has returned, since none may cross the C boundary."""

    pixels = None  # the lines went to the caller

    def __init__(self, on_line):
        self.on_line = on_line
        self.failure = None
        self.stopped = False

    def load(self, host, arguments, outputs):
        return host.imghostLoadWith(*arguments, _binding.LINE_FUNCTION(self), None, *outputs)

    def __call__(self, user, picture, line, index):
        try:
            if self.on_line(index, ctypes.string_at(line, picture.contents.lineBytes)) is False:
                self.stopped = True
                return _binding.HOST_STOPPED
            return _binding.FLT_OK
        except BaseException as failure:  # noqa: B036 - raised again after the load
            self.failure = failure
            return _binding.HOST_STOPPED

    def paper(self, picture, first):
        """decode(partial=True): lines `first` to the last all paper."""
        line = _paper_line(picture)
        for index in range(first, picture.height):
            if self.on_line(index, line) is False:
                break


class _StripSink:
    """Hands the delivered lines to on_strip(lines) a strip at a time (the C
    API's imghostLoadStrips), a Python call a strip: `lines` is a buffer
    of whole lines, valid for the call only, that follow the strip before.
    With `pixel_bytes` (bytes, an entry for each pixel value) a line of 1,
    4 or 8 bits holds a byte a pixel, pixel_bytes[value]. Remembers an
    exception as _LineSink does."""

    stopped = False  # only a failure stops the load
    pixels = None

    def __init__(self, on_strip, pixel_bytes=None):
        self.on_strip = on_strip
        self.pixel_bytes = pixel_bytes
        self.failure = None
        self.next_line = 0
        self.strip_lines = 1  # the most lines a strip held

    def load(self, host, arguments, outputs):
        # Strips of the C API's default size (stripBytes 0).
        return host.imghostLoadStrips(*arguments, 0, self.pixel_bytes, _binding.STRIP_FUNCTION(self), None, *outputs)

    def __call__(self, user, picture, lines, line_bytes, first, count):
        try:
            if first != self.next_line:
                raise ImgfilterError(f"line {first} out of order", _binding.FLT_BAD_FORMAT, "load")
            # A view of the C side's strip: Pillow's decoders take it, and
            # nothing is copied until the lines reach their place.
            self.on_strip((ctypes.c_uint8 * (count * line_bytes)).from_address(lines))
            self.next_line = first + count
            self.strip_lines = max(self.strip_lines, count)
            return _binding.FLT_OK
        except BaseException as failure:  # noqa: B036 - raised again after the load
            self.failure = failure
            return _binding.HOST_STOPPED

    def paper(self, picture, first):
        """decode(partial=True): lines `first` to the last all paper, in
        strips of the load's."""
        value = _paper_value(picture)
        if self.pixel_bytes is None or value is None:
            line = _paper_line(picture)
        else:
            line = self.pixel_bytes[value : value + 1] * picture.width
        for start in range(first, picture.height, self.strip_lines):
            self.on_strip(line * min(self.strip_lines, picture.height - start))


class _PixelSink(_StripSink):
    """Gathers the delivered lines into `pixels`, strip by strip, so that a
    file that claims a huge picture and ends early costs only the lines it
    has."""

    def __init__(self):
        super().__init__(self._append)
        self.pixels = bytearray()

    def _append(self, lines):
        self.pixels += lines


# The load results of a file that ends part-way through its lines: it ends
# early, or a line's codes are damaged.
_ENDS_PART_WAY = (_binding.FLT_READ_FAILED, _binding.FLT_LINE_OVERRUN)


def _paper_value(picture):
    """The pixel value of paper: white, or the palette's lightest colour
    (the first of equals) where it has no white; None for true colour."""
    if picture.depth == 24:
        return None
    greys = [_binding.grey(*colour) for colour in picture.palette]
    return greys.index(max(greys)) if greys else 0


def _paper_line(picture):
    """A line all paper as the module delivers lines."""
    paper = _paper_value(picture)
    if paper is None:
        return bytes([255]) * picture.line_bytes
    byte = 0
    for k in range(8 // picture.depth):
        byte |= paper << (8 - picture.depth * (k + 1))
    return bytes([byte]) * picture.line_bytes


def _load(file, profile, sink, read_buffer_size, limit, partial=False):
    """The load of `file` into `sink` (a _LineSink or a _StripSink): its
    Picture, the lines in `pixels` when the sink gathered them."""
    file_info = _probe(file, profile)
    _refuse_past_limit(file.shown, file_info.width, file_info.height, limit, "max_pixels=")
    picture = _binding.ImghostPicture()
    delivered = ctypes.c_int32(0)
    arguments = (_binding.module(profile), file.files, file.c_name, ctypes.byref(file_info), read_buffer_size)
    result = sink.load(_binding.library(), arguments, (ctypes.byref(picture), ctypes.byref(delivered)))
    described = _describe(picture)
    described.pixels = sink.pixels
    if sink.failure is not None:
        raise sink.failure
    if result != _binding.FLT_OK and not (sink.stopped and result == _binding.HOST_STOPPED):
        text = _exact_failure(file, profile, _binding.OPERATION_LOAD, result) or _binding.failure_text(
            _binding.OPERATION_LOAD, result, file.shown, delivered.value + 1, file_info.height, profile
        )
        if partial and delivered.value > 0 and result in _ENDS_PART_WAY:
            # The lines after the last one the file gave are paper.
            sink.paper(described, delivered.value)
            described.ends_in_line = delivered.value + 1
            described.partial_reason = text
            return described
        picture = described if sink.pixels is not None and delivered.value > 0 else None
        raise ImgfilterError(text, result, "load", delivered.value, picture)
    return described


def _check_size(width, height):
    """Refuses sizes no IMG file holds before anything else: ctypes would
    pass the C side only their low 32 bits."""
    width, height = operator.index(width), operator.index(height)
    if width <= 0 or height <= 0:
        raise ValueError(f"a picture of {width} x {height} pixels has no rows to write")
    if width > _binding.MAX_SIDE or height > _binding.MAX_SIDE:
        raise ValueError(f"{width} x {height} pixels is too large for an IMG file (at most 65535 x 65535)")


class _SavePlan(NamedTuple):
    """What a save writes: its depth, the colour of each pixel value (None
    for none: the plain colours at 1, true colour at 24), the module that
    writes it, and a function index -> one saved row."""

    depth: int
    palette: Optional[List[Tuple[int, int, int]]]
    profile: int
    fetch: Callable[[int], bytes]


def _save_plan(shown, rows, width, height, depth, palette, channels, threshold, profile):
    """The plan of an encode() call, every argument checked; the picture's
    colours counted first when the depth rule needs them."""
    code = _profile_code(profile)
    depth = _chosen_depth(depth, code, threshold, channels)
    if channels is None:
        if threshold is not None:
            raise ValueError("threshold= takes rows of samples: say their channels=")
        colours = _checked_palette(palette, depth)
        return _SavePlan(depth, colours, code, _row_source(rows, row_bytes(width, depth), height))
    if palette is not None:
        raise ValueError("palette= goes with packed rows; rows of samples (channels=) take the colours they hold")
    if channels not in (1, 2, 3, 4):
        raise ValueError(f"channels must be 1, 2, 3 or 4, not {channels!r}")
    samples = _row_source(rows, width * channels, height)
    if depth == 1:
        level = _binding.default_ink_threshold() if threshold is None else _checked_threshold(threshold)
        return _SavePlan(1, None, code, lambda index: _binding.ink_rows(samples(index), channels, width, 1, level))
    return _census_plan(shown, samples, width, height, depth, channels, code)


def _chosen_depth(depth, profile, threshold, channels):
    """The depth asked for, AUTO or a depth a save writes; None is AUTO for
    rows of samples with the complete module, else 1."""
    if depth is None:
        depth = AUTO if channels is not None and threshold is None and profile == _binding.PROFILE_COMPLETE else 1
    if depth != AUTO and (isinstance(depth, bool) or not isinstance(depth, int) or depth not in _binding.SAVE_DEPTHS):
        raise ValueError(f"depth must be 'auto', 1, 2, 4, 8 or 24, not {depth!r}")
    if depth == AUTO and channels is None:
        raise ValueError("depth='auto' counts the colours of rows of samples: say their channels=")
    if profile == _binding.PROFILE_EXACT and depth != 1:
        raise ValueError(f"the exact module writes 1 plane only; depth={depth!r} needs the complete module "
                         "(profile=imgfilter.COMPLETE)")
    if threshold is not None and depth != 1:
        raise ValueError(f"threshold= is the ink rule of depth 1, not of depth={depth!r}")
    return depth


def _checked_threshold(threshold):
    level = operator.index(threshold)
    if not 0 <= level <= 256:
        raise ValueError(f"threshold must be a grey level from 0 to 256, not {threshold!r}")
    return level


def _checked_palette(palette, depth):
    """The palette of packed rows as (red, green, blue) tuples: at most
    2^depth of them, none at 24; needed at 2 to 8 (at 1 none means the
    plain white paper and black ink). An empty palette is none, as
    decode() gives for true colour."""
    if not palette:
        if depth not in (1, _binding.TRUE_COLOUR_DEPTH):
            raise ValueError(f"rows packed at depth {depth} need a palette=, the colour of each pixel value")
        return None
    if depth == _binding.TRUE_COLOUR_DEPTH:
        raise ValueError("depth 24 is true colour: it takes no palette")
    colours = [tuple(operator.index(sample) for sample in colour) for colour in palette]
    if any(len(colour) != 3 or not all(0 <= sample <= 255 for sample in colour) for colour in colours):
        raise ValueError("a palette is a list of (red, green, blue) colours, each sample 0 to 255")
    if not 1 <= len(colours) <= 1 << depth:
        raise ValueError(f"depth {depth} holds 1 to {1 << depth} palette colours, not {len(colours)}")
    return colours


def _census_plan(shown, samples, width, height, depth, channels, profile):
    """Rows of samples at `depth` 2 to 24 or AUTO: their colours counted
    through the C API's census, then written as its palette's values."""
    census = _binding.Census()
    if depth != _binding.TRUE_COLOUR_DEPTH:
        for index in range(height):
            if not census.add_row(samples(index), channels, width):
                break  # more than 256: only true colour holds them
    if depth == AUTO:
        depth = census.depth()
    palette = None if depth == _binding.TRUE_COLOUR_DEPTH else census.palette(depth)
    if palette is None and depth != _binding.TRUE_COLOUR_DEPTH:
        count = census.count()
        raise TooManyColoursError(
            f"{shown}: "
            + _binding.too_many_colours_text(count, depth, "depth=", "save it at depth=24, or at depth=1 with a threshold"),
            count,
            depth,
        )

    def fetch(index):
        row = census.row(samples(index), channels, width, depth)
        if row is None:
            raise ValueError(f"row {index} holds a colour that was not there when the rows were counted")
        return row

    return _SavePlan(depth, palette, profile, fetch)


def _row_source(rows, size, height):
    """A function index -> one row's bytes, each `size` bytes long."""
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

    def __init__(self, fetch, width, depth=1):
        self.fetch = fetch
        # The row buffer the C side holds, for the width it was passed (none
        # for a width it refuses before asking for rows).
        self.size = max(0, _binding.saved_row_bytes(depth, ctypes.c_int32(width).value))
        self.failure = None

    def __call__(self, user, row, index):
        try:
            data = self._fetch_keeping_kernel_error(index)
            ctypes.memmove(row, data, min(len(data), self.size))
            return _binding.FLT_OK
        except BaseException as failure:  # noqa: B036 - raised again after the save
            self.failure = failure
            return _binding.HOST_STOPPED

    def _fetch_keeping_kernel_error(self, index):
        """The row; a call of this package inside the row function (a nested
        decode that failed) leaves no reason behind that the save would take
        for its own close's."""
        host = _binding.library()
        clear_before = host.imghostLastKernelError() == 0
        data = self.fetch(index)
        if clear_before:
            host.imghostClearKernelError()
        return data


def _encode_to_memory(name, width, height, dpi, plan):
    with _binding.MemoryKernel() as kernel:
        _save(_File(_binding.c_name(name), kernel.handle, name), width, height, dpi, plan)
        return kernel.file(name)


def _encode_to_path(target, width, height, dpi, plan):
    _binding.c_name(target)  # a NUL byte is refused before any file is made
    with _refusals("save"), _files.Output(target) as output:
        _save(_File(_binding.c_name(output.path), None, target), width, height, dpi, plan)
        output.commit()


def _save(file, width, height, dpi, plan):
    source = _RowSource(plan.fetch, width, plan.depth)
    colours = plan.palette or []
    entries = _binding.palette_entries(colours)
    save_format = _binding.ImghostSaveFormat(plan.depth, entries, len(colours))
    host = _binding.library()
    host.imghostClearKernelError()
    result = host.imghostSaveFormatted(
        _binding.module(plan.profile),
        file.files,
        file.c_name,
        width,
        height,
        int(round(dpi)),
        ctypes.byref(save_format),
        _binding.ROW_FUNCTION(source),
        None,
    )
    reason = host.imghostLastKernelError()
    if source.failure is not None:
        raise source.failure
    if result == _binding.FLT_OK and reason:
        # The module ignores what closing the file returns; the kernel keeps
        # the reason of a write the file system deferred and could not make.
        result = _binding.FLT_WRITE_FAILED
    if result != _binding.FLT_OK:
        text = _binding.failure_text(_binding.OPERATION_SAVE, result, file.shown)
        raise ImgfilterError(_binding.with_reason(text, reason), result, "save", errno=reason or None)
