"""Reading: every bundled sample and generated variant opens as imgconv
decodes it, through the package and through Pillow, from every kind of
source, lazily."""
import io
import os
import pathlib
import shutil
import struct

import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import imgfilter
import imgfilter.pillow  # noqa: F401 - registers the format
from conftest import SAMPLES, SOURCE_DIR, VARIANTS, imgconv_decode, reference_of, rgb_of, run_imgconv, read_ppm

VARIANT_DIR = os.path.join(SOURCE_DIR, "tests", "fixtures", "variants")


def variant(name):
    return os.path.join(VARIANT_DIR, name + ".img")


@pytest.mark.parametrize("path", SAMPLES + VARIANTS, ids=os.path.basename)
def test_opens_as_imgconv_decodes(path, tmp_path):
    picture = imgfilter.decode(path)
    assert len(picture.pixels) == picture.height * picture.line_bytes
    if picture.width == 0:  # Pillow holds no image without pixels
        assert reference_of(path) == (0, picture.height, b"")
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)
        return
    with Image.open(path) as image:
        assert image.format == "IMG"
        assert image.size == (picture.width, picture.height)
        rgb = image.convert("RGB").tobytes()
    assert rgb_of(picture) == rgb
    assert imgconv_decode(path, tmp_path) == (picture.width, picture.height, rgb)
    if path in VARIANTS:
        assert reference_of(path) == (picture.width, picture.height, rgb)


@pytest.mark.parametrize(
    "name, mode, colours",
    [
        ("plain-1plane", "1", 2),
        ("ximg-1plane", "P", 2),  # a 1-plane palette of its own
        ("planes-2", "P", 4),
        ("planes-3", "P", 8),
        ("planes-7", "P", 128),
        ("ximg-8plane", "P", 256),
        ("truecolour-16", "RGB", 0),
        ("planes-15", "RGB", 0),
        ("nineword-bgr24", "RGB", 0),
    ],
)
def test_mode_palette_and_dpi(name, mode, colours):
    path = variant(name)
    picture = imgfilter.decode(path)
    with Image.open(path) as image:
        assert image.mode == mode
        assert image.info["dpi"] == imgfilter.info(path).dpi
        if mode == "P":
            palette = image.getpalette()
            assert palette[: 3 * colours] == [level for colour in picture.palette for level in colour]
    assert len(picture.palette) == colours


@pytest.mark.parametrize("name", ["colours-4plane-exact", "colours-4plane-ximg", "greys-8plane"])
def test_every_source_gives_the_same_picture(name):
    path = os.path.join(SOURCE_DIR, "samples", name + ".img")
    with open(path, "rb") as stream:
        data = stream.read()
    expected = imgfilter.decode(path).pixels
    for source in (pathlib.Path(path), data, bytearray(data), memoryview(data), io.BytesIO(data)):
        assert imgfilter.decode(source).pixels == expected
    with Image.open(path) as image:
        pixels = image.tobytes()
    with open(path, "rb") as stream, Image.open(stream) as image:
        assert image.tobytes() == pixels
    with Image.open(io.BytesIO(data)) as image:
        assert image.tobytes() == pixels


class CountingStream(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.furthest = 0

    def read(self, size=-1):
        chunk = super().read(size)
        self.furthest = max(self.furthest, self.tell())
        return chunk


def test_open_reads_the_header_and_load_decodes():
    width, height = 1600, 200
    rows = bytes((y * 37 + x * 11) & 0xFF for y in range(height) for x in range(width // 8))
    data = imgfilter.encode(None, width, height, rows)
    stream = CountingStream(data)
    image = Image.open(stream)
    assert image.mode == "1" and image.size == (width, height)
    assert stream.furthest < len(data) // 4
    image.load()
    assert stream.furthest == len(data)
    assert image.tobytes("raw", "1;I") == rows


def test_open_of_a_truncated_file_succeeds_and_load_fails(bullseye, tmp_path):
    cut = tmp_path / "cut.img"
    cut.write_bytes(pathlib.Path(bullseye).read_bytes()[:200])
    image = Image.open(cut)
    assert image.size == (128, 96)
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        image.load()
    assert failure.value.result == -7 and failure.value.lines_delivered == 16


def test_truncated_images_load_their_lines_when_pillow_is_told_to(bullseye, tmp_path):
    cut = tmp_path / "cut.img"
    cut.write_bytes(pathlib.Path(bullseye).read_bytes()[:200])
    line = 128 // 8
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with Image.open(cut) as image:
            partial = image.tobytes("raw", "1;I")
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False
    assert partial[: 16 * line] == bytes(imgfilter.decode(bullseye).pixels[: 16 * line])
    assert set(partial[16 * line :]) == {0}  # paper below: no ink
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.decode(str(cut))
    assert failure.value.picture.pixels == partial[: 16 * line]


def cut_in_half(path, folder):
    cut = pathlib.Path(folder) / ("cut-" + os.path.basename(path))
    data = pathlib.Path(path).read_bytes()
    cut.write_bytes(data[: len(data) // 2])
    return str(cut)


PARTLY_HELD = SAMPLES + [variant("planes-4"), variant("vr-1plane"), variant("truecolour-24")]


@pytest.mark.parametrize("path", PARTLY_HELD, ids=os.path.basename)
def test_partial_decode_is_imgconvs_partial_picture(path, tmp_path):
    # The lines read, then paper; the line it ends in as the error says it,
    # and the same lines to a callback.
    cut = cut_in_half(path, tmp_path)
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.decode(cut)
    picture = imgfilter.decode(cut, partial=True)
    held = failure.value.lines_delivered
    assert 0 < held < picture.height
    assert picture.ends_in_line == held + 1
    assert picture.partial_reason == str(failure.value)
    assert len(picture.pixels) == picture.height * picture.line_bytes
    assert picture.pixels[: held * picture.line_bytes] == failure.value.picture.pixels
    lines = {}
    imgfilter.decode(cut, lambda index, line: lines.setdefault(index, line), partial=True)
    assert b"".join(lines[index] for index in range(picture.height)) == picture.pixels
    out = tmp_path / "partial.ppm"
    done = run_imgconv("decode", "--partial", cut, str(out))
    assert done.returncode == 3, done.stderr
    assert read_ppm(str(out)) == (picture.width, picture.height, rgb_of(picture))
    assert imgfilter.decode(path, partial=True).ends_in_line is None


def test_partial_paper_is_the_lightest_colour_without_white(tmp_path):
    # A 1-plane XIMG file of dark blue on light grey: paper is the grey.
    words = struct.pack(">8H", 1, 17, 1, 2, 85, 85, 16, 4) + b"XIMG" + struct.pack(">H", 0)
    palette = struct.pack(">6H", 800, 800, 800, 0, 0, 400)
    cut = tmp_path / "greyish.img"
    cut.write_bytes(words + palette + b"\x80\x02\xff\xff")
    picture = imgfilter.decode(str(cut), partial=True)
    assert picture.ends_in_line == 2
    assert rgb_of(picture)[picture.width * 3 :] == bytes(picture.palette[0]) * (picture.width * 3)
    assert picture.palette[0] != (255, 255, 255)


def test_partial_decode_of_a_file_cut_in_its_first_line_raises(tmp_path):
    cut = tmp_path / "cut.img"  # a literal of 2 bytes of which 1 is there
    cut.write_bytes(struct.pack(">8H", 1, 8, 1, 2, 85, 85, 16, 4) + b"\x80\x02\xff")
    with pytest.raises(imgfilter.ImgfilterError, match="ends in line 1 of 4"):
        imgfilter.decode(str(cut), partial=True)


def test_lines_come_in_order_to_a_callback(bullseye):
    lines = []
    described = imgfilter.decode(bullseye, lambda index, line: lines.append((index, line)))
    assert described.pixels is None
    assert [index for index, _ in lines] == list(range(described.height))
    assert b"".join(line for _, line in lines) == imgfilter.decode(bullseye).pixels


# Pictures of several strips at each depth (decode() and Pillow take the
# lines a strip at a time, Pillow a byte a pixel below 24 bits): (depth,
# palette, Pillow's mode, Pillow's raw mode of the delivered lines).
MANY_STRIPS = [
    (1, None, "1", "1;I"),
    (1, [(200, 0, 0), (0, 0, 90)], "P", "P;1"),
    (4, [(level * 17,) * 3 for level in range(16)], "P", "P;4"),
    (8, [(level, 255 - level, level // 2) for level in range(256)], "P", "P"),
    (24, None, "RGB", "RGB"),
]


@pytest.mark.parametrize("depth, palette, mode, rawmode", MANY_STRIPS, ids=lambda case: str(case))
def test_pictures_of_many_strips_whole_and_cut_short(depth, palette, mode, rawmode, tmp_path, monkeypatch):
    # The strips give the lines the callback gets, and Pillow the image its
    # own unpacking makes of them; a file cut short gets paper strips below
    # its end from both.
    width, height = 1001, 700
    size = imgfilter.row_bytes(width, depth)
    pattern = bytes((i * 29 + (i >> 3)) & 0xFF for i in range(size + height))
    whole = tmp_path / "whole.img"
    imgfilter.encode(whole, width, height, b"".join(pattern[y : y + size] for y in range(height)), depth=depth,
                     palette=palette)
    cut = tmp_path / "cut.img"
    cut.write_bytes(whole.read_bytes()[: whole.stat().st_size * 2 // 3])
    for path, partial in ((whole, False), (cut, True)):
        lines = []
        imgfilter.decode(path, lambda index, line: lines.append(line), partial=partial)
        picture = imgfilter.decode(path, partial=partial)
        assert len(lines) == height and picture.pixels == b"".join(lines)
        assert (picture.ends_in_line is not None) == partial
        monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", partial)
        with Image.open(path) as image:
            assert image.mode == mode
            unpacked = Image.frombytes(mode, (width, height), bytes(picture.pixels), "raw", rawmode)
            assert image.tobytes() == unpacked.tobytes()


def test_a_callback_stops_the_load(bullseye):
    seen = []

    def three_lines(index, line):
        seen.append(index)
        return len(seen) < 3

    described = imgfilter.decode(bullseye, three_lines)
    assert seen == [0, 1, 2]
    assert described.palette == [(255, 255, 255), (0, 0, 0)]

    def failing(index, line):
        raise KeyError(index)

    with pytest.raises(KeyError):
        imgfilter.decode(bullseye, failing)


def test_exact_profile_on_request(bullseye, tmp_path):
    exact = imgfilter.decode(bullseye, profile=imgfilter.EXACT)
    assert exact.palette == [(0, 0, 0), (255, 255, 255)]
    output = tmp_path / "exact.ppm"
    done = run_imgconv("decode", "--exact", "--module-palette", bullseye, str(output))
    assert done.returncode == 0, done.stderr
    assert read_ppm(output) == (exact.width, exact.height, rgb_of(exact))
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.decode(variant("planes-2"), profile=imgfilter.EXACT)
    assert failure.value.result == -9
    with pytest.raises(ValueError):
        imgfilter.info(bullseye, profile="strict")


def test_info_reports_the_header(bullseye):
    info = imgfilter.info(bullseye)
    assert (info.width, info.height, info.depth) == (128, 96, 1)
    assert info.size_in_bytes == 4 * ((128 + 31) // 32) * 96
    assert info.compression == "Run Length"
    assert imgfilter.info(variant("truecolour-24")).depth == 24


def test_load_reads_the_file_open_opened(tmp_path, bullseye):
    path = tmp_path / "picture.img"
    shutil.copy(bullseye, path)
    shutil.copy(variant("planes-3"), tmp_path / "other.img")
    with Image.open(path) as image:
        os.replace(tmp_path / "other.img", path)  # another size and mode now at the path
        pixels = image.tobytes()
    with Image.open(bullseye) as original:
        assert pixels == original.tobytes()


def bomb():
    """135 KB claiming 65535 x 65535 pixels of 8 planes: each line of blank
    planes repeated 255 times by a vertical replication record."""
    header = struct.pack(">8H", 1, 8, 8, 2, 85, 85, 65535, 65535)
    blank_plane = b"\x7f" * 64 + b"\x40"  # solid runs of 127 and 64 bytes of 0: 8192 bytes
    return header + (b"\x00\x00\xff\xff" + blank_plane * 8) * 257


def test_decode_refuses_a_picture_past_the_pixel_limit_from_its_header(tmp_path):
    path = tmp_path / "bomb.img"
    path.write_bytes(bomb())
    lines = []
    with pytest.raises(imgfilter.PixelLimitError) as failure:
        imgfilter.decode(path, lambda index, line: lines.append(index))
    assert str(failure.value) == (f"{path}: 65535 x 65535 is 4294836225 pixels, more than the limit of "
                                  "268435456; raise it with max_pixels=")
    assert lines == [] and failure.value.limit == imgfilter.default_max_pixels() == 1 << 28
    lifted = imgfilter.decode(path, lambda index, line: False, max_pixels=None)  # its first line only
    assert (lifted.width, lifted.height, lifted.depth) == (65535, 65535, 8)


@pytest.mark.parametrize("max_pixels, refused", [(128 * 96, False), (128 * 96 - 1, True), (0, False), (None, False)])
def test_max_pixels_raises_or_lowers_the_limit(bullseye, max_pixels, refused):
    if refused:
        with pytest.raises(imgfilter.PixelLimitError, match="128 x 96 is 12288 pixels, more than the limit of 12287"):
            imgfilter.decode(bullseye, max_pixels=max_pixels)
    else:
        assert imgfilter.decode(bullseye, max_pixels=max_pixels).height == 96


def test_pillow_applies_the_hosts_limit_and_its_own(tmp_path, bullseye, monkeypatch):
    path = tmp_path / "bomb.img"
    path.write_bytes(bomb())
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    with pytest.raises(imgfilter.PixelLimitError, match=r"; raise it with imgfilter\.pillow\.MAX_PIXELS$"):
        Image.open(path)
    monkeypatch.setattr(imgfilter.pillow, "MAX_PIXELS", 128 * 96 - 1)
    with pytest.raises(imgfilter.PixelLimitError):
        Image.open(bullseye)
    monkeypatch.setattr(imgfilter.pillow, "MAX_PIXELS", None)
    with Image.open(path) as image:  # opened, not loaded
        assert image.size == (65535, 65535)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 128 * 96 // 2 - 1)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(bullseye)


OPENED = [path for path in SAMPLES + VARIANTS if imgfilter.info(path).width]  # Pillow holds no 0-wide image


def parsed(data, chunk):
    """The image ImageFile.Parser makes of `data` fed `chunk` bytes at a time."""
    parser = ImageFile.Parser()
    for start in range(0, len(data), chunk):
        parser.feed(data[start : start + chunk])
    return parser.close()


@pytest.mark.parametrize("path", OPENED, ids=os.path.basename)
def test_parser_fed_in_chunks_gives_the_picture_image_open_gives(path):
    data = pathlib.Path(path).read_bytes()
    with Image.open(path) as image:
        expected = (image.mode, image.size, image.getpalette(), image.tobytes())
    for chunk in (1, 5, len(data)):  # the whole file at once: the decoder's one call is close()'s
        image = parsed(data, chunk)
        assert (image.mode, image.size, image.getpalette(), image.tobytes()) == expected, chunk


@pytest.mark.parametrize("load_truncated", [False, True])
def test_parser_of_a_truncated_file(bullseye, load_truncated, monkeypatch):
    data = pathlib.Path(bullseye).read_bytes()[:200]
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", load_truncated)
    if not load_truncated:
        with pytest.raises(imgfilter.ImgfilterError, match="<stream>"):
            parsed(data, 16)
        return
    with Image.open(io.BytesIO(data)) as image:
        assert parsed(data, 16).tobytes() == image.tobytes()


def open_and_verify(source):
    """The image Image.open makes of `source`, verified; a file too short
    to hold its first line raises from Image.open already."""
    with Image.open(source) as image:
        try:
            image.verify()
        finally:
            assert image.fp is None  # closed on every way out, as Image.verify leaves it


@pytest.mark.parametrize("path", OPENED, ids=os.path.basename)
def test_verify_passes_a_whole_file_and_a_third_of_it_raises(path):
    data = pathlib.Path(path).read_bytes()
    for whole in (path, io.BytesIO(data)):
        open_and_verify(whole)
    with pytest.raises(OSError):
        open_and_verify(io.BytesIO(data[: len(data) // 3]))


@pytest.mark.parametrize("path", SAMPLES, ids=os.path.basename)
def test_verify_of_a_third_that_opens_raises_the_modules_failure(path, tmp_path):
    cut = tmp_path / "cut.img"
    cut.write_bytes(pathlib.Path(path).read_bytes()[: os.path.getsize(path) // 3])
    for source in (cut, io.BytesIO(cut.read_bytes())):
        with Image.open(source) as image:  # the header and the first line are in
            with pytest.raises(imgfilter.ImgfilterError) as failure:
                image.verify()
            assert failure.value.result == -7 and image.fp is None
