"""The host library's C API as ctypes sees it: its records, its functions
and where the library is found.

The library is looked for, in this order:

1. the file named by the IMGFILTER_HOST_LIBRARY environment variable (a
   build tree, or a library kept somewhere of its own);
2. the folder the build recorded when it installed this package, first as
   a path relative to the package (so an installed tree can be moved or
   staged), then as the absolute folder of the configured prefix;
3. the system's normal library search (ld.so's cache, LD_LIBRARY_PATH).

The host library opens the filter modules that lie beside it, so finding
it finds them too.
"""
import ctypes
import os
import threading

try:
    from imgfilter import _install_paths
except ImportError:  # the package as it stands in the source tree
    _install_paths = None

HOST_LIBRARY_SONAME = getattr(_install_paths, "HOST_LIBRARY_SONAME", "libimgfilter-host.so.0")
KERNEL_LIBRARY_SONAME = getattr(_install_paths, "KERNEL_LIBRARY_SONAME", "libimgkernel.so.0")

# Result codes of the module (filter/records.h) and of the host library.
FLT_OK = 1
FLT_LINE_OVERRUN = 0
FLT_WRITE_FAILED = -5
FLT_READ_FAILED = -7
FLT_BAD_FORMAT = -9
FLT_OPEN_FAILED = -10
FLT_CREATE_FAILED = -14
FLT_BAD_DEPTH = -27
HOST_STOPPED = -1000
HOST_BAD_SIZE = -1001

# The most width or height an IMG header holds (imghostMaxSide).
MAX_SIDE = 65535

# The depths a save writes (imgfilterIsSaveDepth), the most colours of a
# palette, and the census's count for "more than that".
SAVE_DEPTHS = (1, 2, 4, 8, 24)
TRUE_COLOUR_DEPTH = 24
MOST_PALETTE_COLOURS = 256

# ImgfilterOperation and ImghostProfile.
OPERATION_INFO, OPERATION_LOAD, OPERATION_SAVE = 0, 1, 2
PROFILE_COMPLETE, PROFILE_EXACT = 0, 1

# imgfilterExactGapNone: no feature of the file explains an exact failure.
EXACT_GAP_NONE = 0


class FltFileInfo(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_int32),
        ("reserved4", ctypes.c_uint8 * 16),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bitsPerPixel", ctypes.c_int32),
        ("reserved32", ctypes.c_uint8 * 4),
        ("sizeInBytes", ctypes.c_uint32),
        ("compression", ctypes.c_char * 36),
        ("xResolution", ctypes.c_int32),
        ("yResolution", ctypes.c_int32),
    ]


class PaletteEntry(ctypes.Structure):
    _fields_ = [
        ("blue", ctypes.c_uint8),
        ("green", ctypes.c_uint8),
        ("red", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8),
    ]


class ImghostPicture(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("depth", ctypes.c_int32),
        ("lineBytes", ctypes.c_int32),
        ("xResolution", ctypes.c_int32),
        ("yResolution", ctypes.c_int32),
        ("colourCount", ctypes.c_int32),
        ("palette", PaletteEntry * 256),
    ]


class ImghostSaveFormat(ctypes.Structure):
    _fields_ = [
        ("depth", ctypes.c_int32),
        ("colours", ctypes.POINTER(PaletteEntry)),
        ("colourCount", ctypes.c_int32),
    ]


# Callbacks of the C API: cdecl, int32_t results.
LINE_FUNCTION = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ImghostPicture), ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32
)
# (user, picture, address of the strip's lines, the bytes of each, the
# index of the first, how many)
STRIP_FUNCTION = ctypes.CFUNCTYPE(
    ctypes.c_int32,
    ctypes.c_void_p,
    ctypes.POINTER(ImghostPicture),
    ctypes.c_void_p,
    ctypes.c_int32,
    ctypes.c_int32,
    ctypes.c_int32,
)
ROW_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32)

# What both load calls begin with: the module, the memory kernel (or null),
# the file's name, its FltFileInfo and the read buffer size; and what they
# end with: the picture described and the count of lines delivered.
_LOAD_SOURCE = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(FltFileInfo), ctypes.c_uint32]
_LOAD_OUTPUTS = [ctypes.POINTER(ImghostPicture), ctypes.POINTER(ctypes.c_int32)]

# What every save call begins with: the module, the memory kernel (or null),
# the file's name, width, height and dots per inch.
_SAVE_TARGET = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]

# The ...With calls only: each names where its files come from, a memory
# kernel or null for the system's files (whatever kernel is installed on
# the thread), so a call made inside another call's callback reads its own.
_SIGNATURES = {
    "imghostOpenModule": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]),
    "imghostCloseModule": (None, [ctypes.c_void_p]),
    "imghostCanSave": (ctypes.c_int, [ctypes.c_void_p]),
    "imghostInfoWith": (
        ctypes.c_int32,
        [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(FltFileInfo)],
    ),
    "imghostLoadWith": (ctypes.c_int32, _LOAD_SOURCE + [LINE_FUNCTION, ctypes.c_void_p] + _LOAD_OUTPUTS),
    "imghostLoadStrips": (
        ctypes.c_int32,
        _LOAD_SOURCE + [ctypes.c_size_t, ctypes.c_char_p, STRIP_FUNCTION, ctypes.c_void_p] + _LOAD_OUTPUTS,
    ),
    "imghostSaveWith": (ctypes.c_int32, _SAVE_TARGET + [ROW_FUNCTION, ctypes.c_void_p]),
    "imghostSaveFormatted": (
        ctypes.c_int32,
        _SAVE_TARGET + [ctypes.POINTER(ImghostSaveFormat), ROW_FUNCTION, ctypes.c_void_p],
    ),
    "imghostSavedRowBytes": (ctypes.c_int64, [ctypes.c_int32, ctypes.c_int64]),
    "imghostCensusSize": (ctypes.c_size_t, []),
    "imghostCensusStart": (None, [ctypes.c_void_p]),
    "imghostCensusAddRow": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]),
    "imghostCensusCount": (ctypes.c_int32, [ctypes.c_void_p]),
    "imghostCensusDepth": (ctypes.c_int32, [ctypes.c_void_p]),
    "imghostCensusPalette": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(PaletteEntry)]),
    "imghostCensusRow": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p],
    ),
    "imghostPaletteDepth": (ctypes.c_int32, [ctypes.c_int32]),
    "imghostPackValues": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]),
    "imghostFailureText": (
        ctypes.c_size_t,
        [ctypes.c_int, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t],
    ),
    "imghostDefaultMaxPixels": (ctypes.c_int64, []),
    "imghostPixelLimitText": (
        ctypes.c_size_t,
        [ctypes.c_char_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_int64, ctypes.c_char_p, ctypes.c_size_t],
    ),
    "imghostTooManyColoursText": (
        ctypes.c_size_t,
        [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t],
    ),
    "imghostLineBytes": (ctypes.c_int64, [ctypes.c_int32, ctypes.c_int64]),
    "imghostGrey": (ctypes.c_int32, [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8]),
    "imghostOverPaper": (ctypes.c_int32, [ctypes.c_uint8, ctypes.c_uint8]),
    "imghostIsInk": (ctypes.c_int, [ctypes.c_int32, ctypes.c_int32]),
    "imghostInkThresholdOfPercent": (ctypes.c_int32, [ctypes.c_int32]),
    "imghostDefaultInkThreshold": (ctypes.c_int32, []),
    "imghostInkRow": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]),
    "imghostExactFailureGap": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int32]),
    "imghostExactGapText": (
        ctypes.c_size_t,
        [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t],
    ),
    "imghostLastKernelError": (ctypes.c_int32, []),
    "imghostClearKernelError": (None, []),
    "imghostMemoryKernelCreate": (ctypes.c_void_p, []),
    "imghostMemoryKernelDestroy": (None, [ctypes.c_void_p]),
    "imghostMemoryKernelAddFile": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    "imghostMemoryKernelFile": (
        ctypes.POINTER(ctypes.c_uint8),
        [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)],
    ),
}


def _candidate_folders():
    """Folders the installation recorded, most specific first."""
    if _install_paths is None:
        return []
    package = os.path.dirname(os.path.abspath(__file__))
    folders = [os.path.normpath(os.path.join(package, _install_paths.LIBRARY_DIR_FROM_PACKAGE))]
    if _install_paths.LIBRARY_DIR not in folders:
        folders.append(_install_paths.LIBRARY_DIR)
    return folders


def _load_from(path):
    """The host library at `path`, with the kernel beside it loaded first:
    an installed folder need not be in ld.so's cache, and a library already
    loaded satisfies the host library's need of its name."""
    kernel = os.path.join(os.path.dirname(path), KERNEL_LIBRARY_SONAME)
    if os.path.exists(kernel):
        ctypes.CDLL(kernel, mode=ctypes.RTLD_GLOBAL)
    return ctypes.CDLL(path)


def _find_library():
    given = os.environ.get("IMGFILTER_HOST_LIBRARY")
    if given:
        return _load_from(os.path.abspath(given))
    for folder in _candidate_folders():
        path = os.path.join(folder, HOST_LIBRARY_SONAME)
        if os.path.exists(path):
            return _load_from(path)
    try:
        return ctypes.CDLL(HOST_LIBRARY_SONAME)
    except OSError as failure:
        raise OSError(
            f"cannot find the imgfilter host library {HOST_LIBRARY_SONAME} "
            f"(set IMGFILTER_HOST_LIBRARY to its path): {failure}"
        ) from None


def _declare(library):
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


_lock = threading.Lock()
_library = None
_modules = {}


def library():
    """The host library, loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            _library = _declare(_find_library())
        return _library


def module(profile):
    """The filter module of a reading profile, opened once and kept for the
    life of the process."""
    host = library()
    with _lock:
        handle = _modules.get(profile)
        if handle is None:
            error = ctypes.create_string_buffer(512)
            handle = host.imghostOpenModule(profile, error, len(error))
            if not handle:
                raise OSError(error.value.decode("utf-8", "replace"))
            _modules[profile] = handle
        return handle


def c_name(file_name):
    """A file's name as the C API takes it. A name holding a NUL byte is
    refused: C would read it only up to the NUL, another file."""
    name = os.fsencode(file_name)
    if b"\0" in name:
        raise ValueError(f"a file name holds a NUL byte: {file_name!r}")
    return name


def _text_of(write):
    """The text a C call writes with write(buffer, size) -> whole length,
    in a buffer large enough for all of it."""
    text = ctypes.create_string_buffer(512)
    length = write(text, len(text))
    if length >= len(text):
        text = ctypes.create_string_buffer(length + 1)
        write(text, len(text))
    return text.value.decode("utf-8", "replace")


def failure_text(operation, result, file_name, line=0, height=0, profile=PROFILE_COMPLETE):
    """The words the project's hosts use for a failed entry point."""
    name = os.fsencode(file_name)
    return _text_of(
        lambda text, size: library().imghostFailureText(operation, result, name, line, height, profile, text, size)
    )


def pixel_limit_text(file_name, width, height, limit):
    """The words every host uses for a picture past its pixel limit."""
    name = os.fsencode(file_name)
    return _text_of(lambda text, size: library().imghostPixelLimitText(name, width, height, limit, text, size))


def too_many_colours_text(colours, depth, depth_option, instead):
    """The words every host uses for a depth too small for a picture's colours."""
    option = depth_option.encode()
    offered = instead.encode()
    return _text_of(
        lambda text, size: library().imghostTooManyColoursText(colours, depth, option, offered, text, size)
    )


def exact_failure_text(data, operation, result):
    """The words for the feature of a file (its bytes) that made the exact
    module fail with `result` in `operation`, as imgconv --exact says them
    after the file's name; None when no such feature explains it (the
    complete module does not read the file either, or it is truncated)."""
    host = library()
    gap = host.imghostExactFailureGap(data, len(data), operation, result)
    if gap == EXACT_GAP_NONE:
        return None
    return _text_of(lambda text, size: host.imghostExactGapText(data, len(data), gap, text, size))


def default_max_pixels():
    return library().imghostDefaultMaxPixels()


def line_bytes(depth, width):
    """The bytes of one delivered line (0 for a depth without lines); a
    width past 64 bits is refused, not wrapped as ctypes would."""
    if not -(2**63) <= width < 2**63:
        raise ValueError(f"a width of {width} pixels is past any line")
    return library().imghostLineBytes(depth, width)


def grey(red, green, blue):
    """The grey of a colour by the rule every host shares (imghostGrey)."""
    return library().imghostGrey(red, green, blue)


def default_ink_threshold():
    return library().imghostDefaultInkThreshold()


def ink_rows(pixels, channels, width, height, threshold):
    """`height` rows of `width` pixels of `channels` 8-bit samples each (1
    grey, 3 red, green and blue, ...) as packed ink bits, a set bit for a
    pixel whose grey is below `threshold`: one call into the C API a row."""
    host = library()
    row_size = (width + 7) // 8
    source = (ctypes.c_uint8 * max(len(pixels), 1)).from_buffer_copy(pixels or b"\0")
    rows = (ctypes.c_uint8 * max(row_size * height, 1))()
    source_at, rows_at = ctypes.addressof(source), ctypes.addressof(rows)
    for y in range(height):
        if not host.imghostInkRow(source_at + y * width * channels, channels, width, threshold, rows_at + y * row_size):
            raise ValueError(f"no ink rule for pixels of {channels} samples")
    return bytes(rows)[: row_size * height]


def saved_row_bytes(depth, width):
    """The bytes of one row a save takes at `depth` (-1 for a depth no
    save writes or a width outside 0..MAX_SIDE)."""
    if not 0 <= width <= MAX_SIDE:
        return -1
    return library().imghostSavedRowBytes(depth, width)


def palette_depth(entries):
    """The fewest planes whose pixel values reach `entries` colours (0 for
    more than a palette holds)."""
    return library().imghostPaletteDepth(entries)


def palette_entries(colours):
    """(red, green, blue) colours as the C API's PaletteEntry array."""
    entries = (PaletteEntry * max(len(colours), 1))()
    for entry, (red, green, blue) in zip(entries, colours):
        entry.red, entry.green, entry.blue = red, green, blue
    return entries


def pack_values(values, width, depth):
    """One row of `width` pixel values (a byte each, each below 2^depth)
    packed at `depth` 1, 2, 4 or 8; None for a value past the depth."""
    row = ctypes.create_string_buffer(max(saved_row_bytes(depth, width), 1))
    if not library().imghostPackValues(bytes(values), width, depth, row):
        return None
    return row.raw[: saved_row_bytes(depth, width)]


class Census:
    """The C API's colour census (ImgfilterCensus, a block of
    imghostCensusSize bytes held here): the colours of rows of 8-bit
    samples, `channels` to a pixel (1 grey, 2 grey and alpha, 3 red, green
    and blue, 4 with alpha), alpha laid over white paper."""

    def __init__(self):
        self._host = library()
        self._block = ctypes.create_string_buffer(self._host.imghostCensusSize())
        self._host.imghostCensusStart(self._block)

    def add_row(self, samples, channels, width):
        """Counts a row; False once there are more than 256 colours."""
        return bool(self._host.imghostCensusAddRow(self._block, bytes(samples), channels, width))

    def count(self):
        """Distinct colours counted, MOST_PALETTE_COLOURS + 1 for "more"."""
        return self._host.imghostCensusCount(self._block)

    def depth(self):
        """The smallest depth that holds the colours without loss."""
        return self._host.imghostCensusDepth(self._block)

    def palette(self, depth):
        """The (red, green, blue) palette of the colours at `depth` 1 to 8,
        in the depth rule's order, or None when the depth cannot hold them.
        Gives each colour its pixel value for row()."""
        entries = (PaletteEntry * MOST_PALETTE_COLOURS)()
        count = self._host.imghostCensusPalette(self._block, depth, entries)
        if count == 0:
            return None
        return [(entry.red, entry.green, entry.blue) for entry in entries[:count]]

    def row(self, samples, channels, width, depth):
        """A saved row at `depth` of a row of samples: the pixel values of
        the last palette(), or red, green and blue at 24; None for a colour
        the palette lacks."""
        row = ctypes.create_string_buffer(max(saved_row_bytes(depth, width), 1))
        if not self._host.imghostCensusRow(self._block, bytes(samples), channels, width, depth, row):
            return None
        return row.raw[: saved_row_bytes(depth, width)]


def with_reason(text, reason):
    """A failure's words with the system's reason, as imgconv gives it."""
    return text + ": " + os.strerror(reason) if reason else text


def open_failure_text(file_name):
    """The words for a file the kernel could not open, with its reason."""
    reason = library().imghostLastKernelError()
    return with_reason(failure_text(OPERATION_LOAD, FLT_OPEN_FAILED, file_name), reason), reason or None


class MemoryKernel:
    """Files in memory for the module, while the `with` block lasts.

    It serves only the calls that name it (`handle`, the ...With calls'
    `files`), so it may be made, used and destroyed on any thread and in any
    nesting of calls; one call at a time uses it."""

    def __enter__(self):
        self._host = library()
        self.handle = self._host.imghostMemoryKernelCreate()
        if not self.handle:
            raise MemoryError("cannot create a memory kernel")
        return self

    def __exit__(self, *exception):
        self._host.imghostMemoryKernelDestroy(self.handle)
        self.handle = None

    def add_file(self, name, data):
        # The kernel copies the bytes; hand them over without a copy here.
        view = memoryview(data).cast("B")
        if isinstance(data, bytes) or view.readonly:
            buffer = data if isinstance(data, bytes) else view.tobytes()
        else:
            buffer = (ctypes.c_uint8 * len(view)).from_buffer(view) if len(view) else None
        if not self._host.imghostMemoryKernelAddFile(self.handle, c_name(name), buffer, len(view)):
            raise MemoryError("cannot hold the file in memory")

    def file(self, name):
        size = ctypes.c_size_t(0)
        start = self._host.imghostMemoryKernelFile(self.handle, c_name(name), ctypes.byref(size))
        if not start:
            return None
        return ctypes.string_at(start, size.value)
