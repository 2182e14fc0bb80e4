"""The IMG format for Pillow, read and written by the filter module.

Importing this module registers format "IMG" (extension .img):

    from PIL import Image
    import imgfilter.pillow
    Image.open("drawing.img").save("drawing.png")

Reading uses the complete reading profile. Image.open reads the header
and has the module begin a load, stopped after the first line, for the
palette; load() has the module decode the file Image.open opened (by its
descriptor, so not another file renamed over the path since) straight into
the image, a strip of lines at a time, so nothing but the image itself
grows with the picture: the host library gathers the lines, those of 1 and
4 bits as a byte a pixel, and Pillow's raw decoder copies each strip in.

Two pixel limits apply, both from the header, before the picture is
decoded: MAX_PIXELS here (the limit of every host of the project,
imgfilter.default_max_pixels(); None or 0 for none), whose excess raises
imgfilter.PixelLimitError from Image.open before the palette's line is
read; and Pillow's own Image.MAX_IMAGE_PIXELS, which Image.open checks
after the header as for every format (DecompressionBombWarning past it,
DecompressionBombError past twice it; None turns it off).
The modes: "1" for 1 plane coloured white and black (as GEM files mean a
set bit: black ink), "P" with the file's palette for 2 to 8 planes (and
for a 1-plane file whose palette is other colours), "RGB" for true colour.
Image.info["dpi"] holds the resolution when the file gives one. With
ImageFile.LOAD_TRUNCATED_IMAGES set, a file that ends or is damaged
part-way gives the lines before, and paper below them (white, or the
palette's lightest colour; imgfilter.decode(..., partial=True)), instead
of raising.

Image.save(..., format="IMG") writes "1", "L", "LA", "P", "PA", "RGB" and
"RGBA" images through the module, at the depth of save(..., depth=...):
"auto" (the default) is the smallest depth that holds the picture without
loss, by the rule every host follows (imgfilter.encode, `imgconv encode
--depth auto`): "1" 1 plane as it is (black pixels are ink); "P" keeps its
palette in its order, every entry up to the highest value it uses, at the
fewest planes that hold them; other modes by their colours (2 colours 1
plane, up to 4 2, up to 16 4, up to 256 8, more true colour). Alpha is
laid over white paper first (a transparent palette entry is paper).
depth=2, 4 or 8 writes that many planes (TooManyColoursError, a
ValueError, for a picture of more colours), 24 true colour, and 1 a
threshold as imgconv's --depth 1: a pixel is ink when its grey,
(299 R + 587 G + 114 B + 500) // 1000 (an "L" pixel's value itself), is
below threshold=N (a grey level, default 128; a threshold alone means
depth 1) -- the ink rule every host of the project shares (the host
library's imghostInkRow). The resolution comes from save(..., dpi=...) or
the image's info["dpi"].

verify() has the module decode the whole file, its lines dropped, and
raises ImgfilterError for a file cut short or damaged. ImageFile.Parser
works too: its chunks are gathered and decoded as a whole file. The MIME
type is image/x-gem, as the desktop's entry names it.

Failures of the module raise imgfilter.ImgfilterError (an OSError); a file
the module does not take for IMG lets Image.open try other formats.
"""
import os
import stat
from typing import NamedTuple, Optional

from PIL import Image, ImageFile, ImagePalette

import imgfilter
from imgfilter import _binding

FORMAT = "IMG"
DECODER = "IMGFILTER"
# The type every part of the project gives the format (the desktop's MIME entry).
MIME_TYPE = "image/x-gem"

_WHITE, _BLACK = (255, 255, 255), (0, 0, 0)
# Rows converted at a time when saving: bounds the memory of a threshold.
_SAVE_STRIP_ROWS = 256

# The host library and the complete module are opened now, so that a
# missing library shows at import, not as a format Image.open skips.
_binding.module(_binding.PROFILE_COMPLETE)

# The most pixels Image.open takes: the limit of every host of the project
# unless set to another count (None or 0: none). Pillow's own
# Image.MAX_IMAGE_PIXELS applies besides, as to every format.
MAX_PIXELS = imgfilter.default_max_pixels()


class _Unpacking(NamedTuple):
    """How the module's lines reach the image: Pillow's raw decoder of
    `mode` and `rawmode` takes them in, each pixel of a 1 or 4-bit line
    made one byte, pixel_bytes[value], by the host library (None: the lines
    as delivered, 8 bits already a byte a pixel, or true colour). Pillow
    unpacks bits several times slower than the host library turns them
    into bytes and Pillow copies those."""

    mode: str
    rawmode: str
    pixel_bytes: Optional[bytes]


def _layout(depth, palette):
    """(mode, palette or None, _Unpacking) of a picture."""
    if depth == 1 and palette in ([_WHITE, _BLACK], [_BLACK, _WHITE]):
        # A "1" image holds a byte a pixel, 0 black and 255 white: the bytes
        # of an "L" image, which the "L" decoder copies.
        return "1", None, _Unpacking("L", "L", bytes(red for red, _, _ in palette))
    if depth in (1, 4):
        return "P", palette, _Unpacking("P", "P", bytes(range(1 << depth)))
    if depth == 8:
        return "P", palette, _Unpacking("P", "P", None)
    return "RGB", None, _Unpacking("RGB", "RGB", None)


class ImgImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "GEM raster image"

    def _open(self):
        name = self._stream_name()
        source = _descriptor_path(self.fp)
        try:
            file_info = imgfilter.info(source if source else self.fp.read(20), name=name)
        except imgfilter.ImgfilterError as failure:
            raise SyntaxError(str(failure)) from failure
        imgfilter._refuse_past_limit(name, file_info.width, file_info.height, _limit(), "imgfilter.pillow.MAX_PIXELS")
        palette = [] if file_info.depth == 24 else self._palette(source, name)
        mode, palette, unpacking = _layout(file_info.depth, palette)
        self.mode = mode  # how a Pillow 9 plugin sets its mode
        self._size = (file_info.width, file_info.height)
        if palette is not None:
            self.palette = ImagePalette.raw("RGB", b"".join(bytes(colour) for colour in palette))
        if all(file_info.dpi):
            self.info["dpi"] = file_info.dpi
        self.tile = [(DECODER, (0, 0) + self.size, 0, (name, unpacking))]

    def verify(self):
        """Has the module decode the whole file, its lines dropped: a file
        it cannot read to the last line (one cut short, a damaged record)
        raises ImgfilterError, an OSError, as Pillow's own plugins raise
        for a broken file. The file is closed on every way out, as
        Image.verify closes it."""
        try:
            imgfilter._decode_strips(_stream_source(self.fp), lambda lines: None, name=self._stream_name(),
                                     max_pixels=None)  # the limit was applied at open
        finally:
            super().verify()

    def _stream_name(self):
        if self.filename:
            return self.filename
        name = getattr(self.fp, "name", None)
        return name if isinstance(name, str) and name else "<stream>"

    def _palette(self, source, name):
        """The file's colours. The module gives them with a load, so a load
        is begun and stopped at its first line: of a stream only the bytes
        up to there are read, more each time the first line is not in."""
        if source:
            return _palette_of(source, name)
        size = 1 << 12
        while True:
            self.fp.seek(0)
            prefix = self.fp.read(size)
            try:
                return _palette_of(prefix, name)
            except imgfilter.ImgfilterError as failure:
                if failure.result != _binding.FLT_READ_FAILED or len(prefix) < size:
                    raise
            size *= 4


def _limit():
    return MAX_PIXELS or None


def _descriptor_path(stream):
    """A name by which the module opens the very file `stream` has open
    (/proc/self/fd/N: that file, whatever has been renamed over its path
    since Image.open), or None for a stream that is no regular file of the
    system's: its bytes are read instead."""
    try:
        descriptor = stream.fileno()
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
    except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation is both of the last two
        return None
    path = f"/proc/self/fd/{descriptor}"
    return path if os.path.exists(path) else None


def _palette_of(source, name):
    # The limit was applied from the header; this load stops at line 1.
    return imgfilter.decode(source, lambda index, line: False, name=name, max_pixels=None).palette


class ImgDecoder(ImageFile.PyDecoder):
    """Has the module load the file Image.open opened, the delivered lines
    unpacked straight into the image a strip at a time.

    ImageFile.Parser hands the decoder no file but the file's bytes in
    chunks, from its first byte (the tile's offset is 0), and calls it
    once more at close() with what it still holds, often nothing. The
    module reads a whole file, so the chunks are gathered here and the
    module is asked for the picture on the first call, each time they have
    doubled since, and on that last call; a file cut short before the last
    call only waits for more."""

    _pulls_fd = True

    def init(self, args):
        self.args = args
        self.fed = bytearray()
        self.tried_at = 0  # the bytes gathered when the module was last asked

    def decode(self, buffer):
        if self.fd is None:
            return self._decode_fed(buffer)
        self._load(_stream_source(self.fd), ImageFile.LOAD_TRUNCATED_IMAGES)
        return -1, 0

    def _decode_fed(self, buffer):
        """ImageFile.Parser's call: the chunk gathered, and the picture
        asked for when the chunks have doubled (the first call included)
        or at the last call, an empty chunk."""
        last_call = not buffer
        self.fed += buffer
        if last_call or len(self.fed) >= 2 * self.tried_at:
            self.tried_at = len(self.fed)
            if self._load(bytes(self.fed), ImageFile.LOAD_TRUNCATED_IMAGES, wait=not last_call):
                return -1, 0
        return len(buffer), 0

    def _load(self, source, keep_truncated, wait=False):
        """Has the module deliver the picture of `source` into the image:
        True once it did. A file that ends before its last line gives
        False when `wait` (more may come), the lines before its end and
        paper below when `keep_truncated`, and raises ImgfilterError
        otherwise."""
        name, unpacking = self.args
        # Pillow's raw decoder takes a strip of whole lines in one call.
        unpacker = Image._getdecoder(unpacking.mode, "raw", (unpacking.rawmode,))
        unpacker.setimage(self.im, self.state.extents())
        try:
            # The limit was applied at open; a file still arriving is not
            # made whole with paper while more may come.
            imgfilter._decode_strips(source, unpacker.decode, pixel_bytes=unpacking.pixel_bytes, name=name,
                                     max_pixels=None, partial=keep_truncated and not wait)
        except imgfilter.ImgfilterError as failure:
            if wait and failure.operation == "load" and failure.result == _binding.FLT_READ_FAILED:
                return False
            raise
        finally:
            unpacker.cleanup()
        return True


def _stream_source(stream):
    """The source the module reads for an opened stream: the very file by
    its descriptor, or else the stream's bytes."""
    path = _descriptor_path(stream)
    if path:
        return path
    stream.seek(0)
    return stream.read()


# The samples a mode is saved from when its colours are counted: the mode a
# strip is converted to and its 8-bit samples a pixel, as encode(channels=)
# takes them (alpha is laid over white paper there). "P" goes through RGBA
# so that its transparency comes along; "PA" has a pixel's own alpha.
_SAMPLE_MODES = {"1": ("L", 1), "L": ("L", 1), "LA": ("LA", 2), "RGB": ("RGB", 3), "RGBA": ("RGBA", 4),
                 "P": ("RGBA", 4), "PA": ("RGBA", 4)}


class _StripRows:
    """The picture's rows, `size` bytes each as `convert(strip)` makes them
    from strips of _SAVE_STRIP_ROWS rows, so that no more than a strip is
    converted at a time."""

    def __init__(self, image, convert, size):
        self.image = image
        self.convert = convert
        self.size = size
        self.first = 0
        self.rows = b""

    def __call__(self, index):
        if not self.first <= index < self.first + len(self.rows) // self.size:
            self.first = index - index % _SAVE_STRIP_ROWS
            last = min(self.first + _SAVE_STRIP_ROWS, self.image.height)
            self.rows = self.convert(self.image.crop((0, self.first, self.image.width, last)))
        start = (index - self.first) * self.size
        return self.rows[start : start + self.size]


def _sample_arguments(image, depth, threshold=None):
    """encode()'s arguments for the image's samples, by _SAMPLE_MODES."""
    mode, channels = _SAMPLE_MODES[image.mode]
    rows = _StripRows(image, lambda strip: strip.convert(mode).tobytes(), image.width * channels)
    return {"rows": rows, "channels": channels, "depth": depth, "threshold": threshold}


def _palette_colours(image, entries):
    """The first `entries` colours of a "P" image's palette, each laid over
    white paper by its alpha (info["transparency"]: one transparent index,
    or an alpha a colour) with the C API's rule; colours past the palette
    are black, as the module writes them."""
    samples = image.getpalette("RGB") or []
    colours = [tuple(samples[i : i + 3]) for i in range(0, len(samples) - 2, 3)][:entries]
    colours += [_BLACK] * (entries - len(colours))
    transparency = image.info.get("transparency")
    if isinstance(transparency, int):
        alphas = [0 if index == transparency else 255 for index in range(entries)]
    elif isinstance(transparency, bytes):
        alphas = [transparency[index] if index < len(transparency) else 255 for index in range(entries)]
    else:
        return colours
    over_paper = _binding.library().imghostOverPaper
    return [tuple(over_paper(sample, alpha) for sample in colour) for colour, alpha in zip(colours, alphas)]


def _packed_value_rows(image, depth):
    """A "P" image's rows of pixel values packed at `depth`."""
    width = image.width

    def pack(strip):
        values = strip.tobytes()
        return b"".join(_binding.pack_values(values[y * width : (y + 1) * width], width, depth)
                        for y in range(strip.height))

    return _StripRows(image, pack, imgfilter.row_bytes(width, depth))


def _palette_arguments(image, depth):
    """encode()'s arguments for a "P" image: its palette kept in its order,
    every entry up to the highest value it uses, at the fewest planes that
    hold them (or the depth asked for, when it holds them). Otherwise, as
    imgconv does, its colours are counted like any picture's: at depth 1
    the ink rule, at others the census."""
    entries = image.getextrema()[1] + 1
    if depth == imgfilter.AUTO:
        depth = _binding.palette_depth(entries)
    elif depth not in (2, 4, 8) or entries > 1 << depth:
        return _sample_arguments(image, depth)
    return {"rows": _packed_value_rows(image, depth), "depth": depth, "palette": _palette_colours(image, entries)}


def _save_arguments(image, depth, threshold):
    """encode()'s rows and the arguments that describe them, for `depth`
    (AUTO or 1, 2, 4, 8, 24) and `threshold` (None: the default)."""
    if threshold is not None:
        depth = 1 if depth == imgfilter.AUTO else depth
    if image.mode == "1" and depth in (imgfilter.AUTO, 1) and threshold is None:
        # Black and white: black pixels are the ink bits as they are.
        return {"rows": _StripRows(image, lambda strip: strip.tobytes("raw", "1;I"), imgfilter.row_bytes(image.width)),
                "depth": 1}
    if image.mode == "P" and depth != 1 and threshold is None:
        return _palette_arguments(image, depth)
    return _sample_arguments(image, depth, threshold)


def _save(image, fp, filename):
    if image.mode not in _SAMPLE_MODES:
        raise OSError(f"cannot write mode {image.mode} as IMG")
    depth = image.encoderinfo.get("depth", imgfilter.AUTO)
    threshold = image.encoderinfo.get("threshold")
    dpi = image.encoderinfo.get("dpi") or image.info.get("dpi") or (0, 0)
    name = filename if isinstance(filename, str) and filename else "<stream>"
    arguments = _save_arguments(image, depth, threshold)
    data = imgfilter.encode(None, image.width, image.height, dpi=dpi[0], name=name, **arguments)
    fp.write(data)


Image.register_open(FORMAT, ImgImageFile)
Image.register_decoder(DECODER, ImgDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".img")
Image.register_mime(FORMAT, MIME_TYPE)
