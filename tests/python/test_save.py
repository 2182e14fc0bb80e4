"""Writing: Image.save(..., format="IMG") and imgfilter.encode through the
module's fltSave, read back through the module: every mode at the depth
rule's depth and at each depth asked for, the refusals, and at depth 1 the
threshold of `imgconv encode --depth 1`."""
import errno
import io
import os
import random
import stat
import struct
import subprocess
import sys

import pytest
from PIL import Image

import imgfilter
import imgfilter.pillow  # noqa: F401 - registers the format
from conftest import SOURCE_DIR, imgconv_encode, rgb_of
from imgfilter import _binding

WIDTH, HEIGHT = 37, 29  # rows with bits to spare in their last byte


def random_bits(width, height, seed):
    """Packed rows of random pixels, the bits past the width clear."""
    chance = random.Random(seed)
    size = imgfilter.row_bytes(width)
    spare = 8 * size - width
    rows = bytearray(chance.randbytes(size * height))
    for y in range(height):
        rows[y * size + size - 1] &= (0xFF << spare) & 0xFF
    return bytes(rows)


def ink_of(picture):
    """A decoded 1-plane picture's lines with the bits past its width
    cleared, as random_bits makes them: the writer fills those bits as it
    likes (with the row's last pixel, so that runs grow over them)."""
    size = imgfilter.row_bytes(picture.width)
    keep = (0xFF << (8 * size - picture.width)) & 0xFF
    lines = bytearray(picture.pixels)
    for y in range(picture.height):
        lines[y * size + size - 1] &= keep
    return bytes(lines)


def test_mode_1_round_trip_keeps_pixels_and_dpi(tmp_path):
    ink = random_bits(WIDTH, HEIGHT, 1)
    image = Image.frombytes("1", (WIDTH, HEIGHT), ink, "raw", "1;I")
    stream = io.BytesIO()
    image.save(stream, format="IMG", dpi=(254, 254))  # 100 micrometres a dot
    stream.seek(0)
    with Image.open(stream) as again:
        assert (again.format, again.mode, again.size) == ("IMG", "1", (WIDTH, HEIGHT))
        assert again.info["dpi"] == (254, 254)
        assert again.tobytes() == image.tobytes()
    # By extension, with the image's own dpi.
    image.info["dpi"] = (120, 120)
    image.save(tmp_path / "saved.img")
    assert imgfilter.info(str(tmp_path / "saved.img")).dpi == (120, 120)
    assert ink_of(imgfilter.decode(str(tmp_path / "saved.img"))) == ink


@pytest.mark.parametrize("to_memory", [True, False])
def test_encode_rows_from_bytes_or_a_function(tmp_path, to_memory):
    ink = random_bits(WIDTH, HEIGHT, 2)
    size = imgfilter.row_bytes(WIDTH)
    target = None if to_memory else tmp_path / "rows.img"
    for rows in (ink, lambda index: ink[index * size : (index + 1) * size]):
        data = imgfilter.encode(target, WIDTH, HEIGHT, rows, dpi=72)
        source = data if to_memory else target
        picture = imgfilter.decode(source)
        assert (picture.width, picture.height, picture.depth, picture.dpi) == (WIDTH, HEIGHT, 1, (72, 72))
        assert ink_of(picture) == ink


def threshold_pictures():
    """An "L" ramp over every level and "RGB" colours around the threshold,
    the tie of 127.5 included."""
    ramp = Image.frombytes("L", (256, 2), bytes(range(256)) * 2)
    chance = random.Random(3)
    colours = [tuple(chance.randrange(256) for _ in range(3)) for _ in range(600)]
    colours += [(r, g, b) for r in range(256) for g in (127, 128) for b in (0, 255)
                if 299 * r + 587 * g + 114 * b in range(127000, 128000)]
    colours.append(next((r, g, b) for r in range(256) for g in range(256) for b in range(256)
                        if 299 * r + 587 * g + 114 * b == 127500))
    width = 40
    colours += [(255, 255, 255)] * (-len(colours) % width)
    rgb = Image.new("RGB", (width, len(colours) // width))
    rgb.putdata(colours)
    palette = Image.open(os.path.join(SOURCE_DIR, "samples", "colours-4plane-exact.img"))
    return [ramp, rgb, palette]


@pytest.mark.parametrize("image", threshold_pictures(), ids=lambda image: image.mode)
def test_threshold_is_that_of_imgconv_encode(image, tmp_path):
    ours = tmp_path / "ours.img"
    image.save(ours, format="IMG", depth=1)
    reference = tmp_path / ("reference." + ("pgm" if image.mode == "L" else "ppm"))
    image.convert("L" if image.mode == "L" else "RGB").save(reference)
    imgconv_encode(str(reference), str(tmp_path / "imgconv.img"), "--depth", "1")
    assert imgfilter.decode(str(ours)).pixels == imgfilter.decode(str(tmp_path / "imgconv.img")).pixels


def test_save_failures():
    with pytest.raises(OSError, match="cannot write mode CMYK"):
        Image.new("CMYK", (4, 4)).save(io.BytesIO(), format="IMG")
    with pytest.raises(ValueError):
        imgfilter.encode(None, WIDTH, HEIGHT, b"\0" * 10)
    with pytest.raises(ValueError, match="row 0 has 1 bytes"):
        imgfilter.encode(None, WIDTH, HEIGHT, lambda index: b"\0")
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.encode("no-such-folder/x.img", WIDTH, HEIGHT, random_bits(WIDTH, HEIGHT, 4))
    assert str(failure.value) == "cannot create no-such-folder/x.img: No such file or directory"
    assert failure.value.result == -14 and failure.value.operation == "save"


@pytest.mark.parametrize("width, height", [(2**32 + 8, 8), (8, 2**32 + 1), (65536, 1), (1, 65536), (2**31, 2)])
@pytest.mark.parametrize("to_memory", [True, False])
def test_encode_refuses_sizes_no_img_file_holds(tmp_path, width, height, to_memory):
    # Low 32 bits in range (8, 1): ctypes once passed those while the rows
    # were checked at the full size.
    target = None if to_memory else tmp_path / "large.img"
    with pytest.raises(ValueError) as failure:
        imgfilter.encode(target, width, height, lambda index: bytes(imgfilter.row_bytes(width)))
    assert str(failure.value) == f"{width} x {height} pixels is too large for an IMG file (at most 65535 x 65535)"
    assert os.listdir(tmp_path) == []


# ---- colour: the depth rule and the depths asked for ---------------------

def planes_of(data):
    """The planes word of an IMG header (its third)."""
    return struct.unpack(">H", data[4:6])[0]


def saved(image, **parameters):
    stream = io.BytesIO()
    image.save(stream, format="IMG", **parameters)
    return stream.getvalue()


def over_paper(image):
    """The image's colours as a save keeps them: alpha laid over white paper
    by the C API's rule (a transparent palette entry is paper)."""
    over = _binding.library().imghostOverPaper
    return bytes(over(sample, pixel[3]) for pixel in image.convert("RGBA").getdata() for sample in pixel[:3])


def distinct_colours(count, seed):
    chance = random.Random(seed)
    colours = set()
    while len(colours) < count:
        colours.add(tuple(chance.randrange(256) for _ in range(3)))
    return sorted(colours)


def picture(mode, colours, width=40, seed=7):
    """An image of `mode` that holds each of `colours` (tuples of the mode's
    samples, or palette indices) at least once, in a shuffled order, rows
    with bits to spare."""
    chance = random.Random(seed)
    pixels = list(colours) + [chance.choice(colours) for _ in range(-len(colours) % width + 3 * width)]
    chance.shuffle(pixels)
    image = Image.new(mode, (width, len(pixels) // width))
    image.putdata(pixels)
    return image


def palette_picture(colours, used=None, transparency=None):
    """A "P" image of the palette `colours` in their order, using the
    indices `used` (default all)."""
    image = picture("P", list(range(len(colours) if used is None else used)))
    image.putpalette([sample for colour in colours for sample in colour])
    if transparency is not None:
        image.info["transparency"] = transparency
    return image


FIVE = [(200, 10, 10), (0, 0, 0), (255, 255, 255), (10, 200, 10), (10, 10, 200)]  # not the rule's order


def alpha_pictures():
    rgba = picture("RGBA", [(0, 0, 0, 255), (0, 0, 0, 0), (255, 0, 0, 128), (0, 0, 255, 255)])
    la = picture("LA", [(0, 255), (0, 0), (100, 128)])
    pa = palette_picture([(255, 0, 0), (0, 255, 0), (0, 0, 255)]).convert("PA")
    pa.putalpha(picture("L", [255, 0, 90]))
    return rgba, la, pa


RGBA, LA, PA = alpha_pictures()

# (id, image, planes at auto, mode Image.open gives)
AUTO_CASES = [
    ("1", Image.frombytes("1", (WIDTH, HEIGHT), random_bits(WIDTH, HEIGHT, 8), "raw", "1;I"), 1, "1"),
    ("L white and black", picture("L", [0, 255]), 1, "1"),
    ("L 16 levels", picture("L", list(range(0, 256, 17))), 4, "P"),
    ("L 256 levels", picture("L", list(range(256))), 8, "P"),
    ("RGB 2 colours", picture("RGB", [(255, 0, 0), (0, 0, 255)]), 1, "P"),
    ("RGB 3 colours", picture("RGB", distinct_colours(3, 1)), 2, "P"),
    ("RGB 16 colours", picture("RGB", distinct_colours(16, 2)), 4, "P"),
    ("RGB 200 colours", picture("RGB", distinct_colours(200, 3)), 8, "P"),
    ("RGB 1000 colours", picture("RGB", distinct_colours(1000, 4)), 24, "RGB"),
    ("RGBA", RGBA, 2, "P"),
    ("LA", LA, 2, "P"),
    ("PA", PA, 2, "P"),
    ("P 5 entries", palette_picture(FIVE), 4, "P"),
    ("P 2 entries", palette_picture([(255, 0, 0), (0, 0, 255)]), 1, "P"),
    ("P 3 of 256 entries", palette_picture(distinct_colours(256, 5), used=3), 2, "P"),
    ("P transparent entry", palette_picture(FIVE, transparency=1), 4, "P"),
    ("P alpha per entry", palette_picture(FIVE, transparency=bytes([255, 0, 128])), 4, "P"),
]


def palette_row(image, entries):
    """A row of the image's first `entries` palette entries, its transparency kept."""
    row = Image.frombytes("P", (entries, 1), bytes(range(entries)))
    row.putpalette(image.getpalette())
    if "transparency" in image.info:
        row.info["transparency"] = image.info["transparency"]
    return row


def assert_palette_kept(image, again):
    """A "P" image's palette came back in its order (over paper), and so
    did its pixel values."""
    entries = image.getextrema()[1] + 1
    assert bytes(again.getpalette()[: 3 * entries]) == over_paper(palette_row(image, entries))
    assert again.tobytes() == image.tobytes()


@pytest.mark.parametrize("image, planes, mode", [case[1:] for case in AUTO_CASES], ids=[case[0] for case in AUTO_CASES])
def test_each_mode_saves_at_the_depth_rule_and_reads_back_the_same(image, planes, mode):
    data = saved(image)
    assert planes_of(data) == planes
    with Image.open(io.BytesIO(data)) as again:
        assert (again.mode, again.size) == (mode, image.size)
        assert again.convert("RGB").tobytes() == over_paper(image)
        if image.mode == "P":
            assert_palette_kept(image, again)
        if image.mode == "L" and planes == 8:  # the identity ramp: pixel value = level
            assert again.getpalette() == [level for level in range(256) for _ in range(3)]
            assert again.tobytes() == image.tobytes()


@pytest.mark.parametrize("case", AUTO_CASES, ids=lambda case: case[0])
def test_auto_is_the_depth_and_palette_imgconv_encode_writes(case, tmp_path):
    _, image, _, _ = case
    ours = tmp_path / "ours.img"
    image.save(ours, format="IMG")
    png = tmp_path / "picture.png"
    (image.convert("RGBA") if image.mode == "PA" else image).save(png)
    imgconv_encode(str(png), str(tmp_path / "imgconv.img"))
    mine, theirs = imgfilter.decode(ours), imgfilter.decode(tmp_path / "imgconv.img")
    assert (mine.depth, mine.palette, mine.pixels) == (theirs.depth, theirs.palette, theirs.pixels)
    assert planes_of(ours.read_bytes()) == planes_of((tmp_path / "imgconv.img").read_bytes())


THREE = picture("RGB", distinct_colours(3, 1))

# (id, image, depth asked for, planes written, mode Image.open gives)
DEPTH_CASES = [
    ("RGB 3 colours at 2", THREE, 2, 2, "P"),
    ("RGB 3 colours at 4", THREE, 4, 4, "P"),
    ("RGB 3 colours at 8", THREE, 8, 8, "P"),
    ("RGB 3 colours at 24", THREE, 24, 24, "RGB"),
    ("1 at 4", Image.frombytes("1", (WIDTH, HEIGHT), random_bits(WIDTH, HEIGHT, 9), "raw", "1;I"), 4, 4, "P"),
    ("L 256 levels at 24", picture("L", list(range(256))), 24, 24, "RGB"),
    ("RGBA at 4", RGBA, 4, 4, "P"),
    ("P 5 entries at 8, its palette kept", palette_picture(FIVE), 8, 8, "P"),
    ("P 5 entries at 24", palette_picture(FIVE), 24, 24, "RGB"),
    # 20 entries, 3 colours: no room for the palette, room for its colours.
    ("P 20 entries of 3 colours at 2", palette_picture(distinct_colours(3, 6) * 7, used=20), 2, 2, "P"),
]


@pytest.mark.parametrize("image, depth, planes, mode", [case[1:] for case in DEPTH_CASES],
                         ids=[case[0] for case in DEPTH_CASES])
def test_each_depth_asked_for_keeps_the_pixels(image, depth, planes, mode):
    data = saved(image, depth=depth)
    assert planes_of(data) == planes
    with Image.open(io.BytesIO(data)) as again:
        assert again.mode == mode
        assert again.convert("RGB").tobytes() == over_paper(image)
        if image.mode == "P" and mode == "P" and planes != 2:
            assert_palette_kept(image, again)


@pytest.mark.parametrize(
    "image, depth, count, words",
    [
        (picture("RGB", distinct_colours(200, 3)), 4, 200, "the picture has 200 colours, more than depth=4 holds (16)"),
        (picture("RGB", distinct_colours(1000, 4)), 8, 257,
         "the picture has more than 256 colours, more than depth=8 holds (256)"),
        (palette_picture(distinct_colours(20, 6)), 4, 20, "the picture has 20 colours, more than depth=4 holds (16)"),
        (picture("RGB", distinct_colours(5, 6)), 2, 5, "the picture has 5 colours, more than depth=2 holds (4)"),
    ],
    ids=["200 at 4", "1000 at 8", "P 20 at 4", "5 at 2"],
)
def test_a_depth_too_small_for_the_colours_is_refused_before_any_file(tmp_path, image, depth, count, words):
    with pytest.raises(imgfilter.TooManyColoursError) as refused:
        image.save(tmp_path / "x.img", depth=depth)
    text = str(refused.value)
    assert text.startswith(f"{tmp_path / 'x.img'}: {words}; "), text
    assert "pngquant" in text and "netpbm's pnmquant" in text and "depth=24" in text
    assert (refused.value.colours, refused.value.depth) == (count, depth)
    # The depth rule refuses first: not even the temporary beside the target was made.
    assert os.listdir(tmp_path) == []


def test_refused_arguments():
    rgb = bytes(3 * WIDTH * HEIGHT)
    bits = random_bits(WIDTH, HEIGHT, 10)
    cases = [
        (dict(channels=3, depth=3), "depth must be 'auto', 1, 2, 4, 8 or 24, not 3"),
        (dict(channels=3, depth="8"), "depth must be 'auto', 1, 2, 4, 8 or 24, not '8'"),
        (dict(channels=3, depth=4, threshold=100), "threshold= is the ink rule of depth 1, not of depth=4"),
        (dict(channels=3, threshold=300), "threshold must be a grey level from 0 to 256, not 300"),
        (dict(channels=5), "channels must be 1, 2, 3 or 4, not 5"),
        (dict(channels=3, palette=[(0, 0, 0)]), "palette= goes with packed rows"),
        (dict(channels=3, depth=4, profile=imgfilter.EXACT),
         "the exact module writes 1 plane only; depth=4 needs the complete module (profile=imgfilter.COMPLETE)"),
        (dict(channels=3, depth="auto", profile=imgfilter.EXACT), "the exact module writes 1 plane only"),
    ]
    for arguments, words in cases:
        with pytest.raises(ValueError) as refused:
            imgfilter.encode(None, WIDTH, HEIGHT, rgb, **arguments)
        assert str(refused.value).startswith(words), (arguments, str(refused.value))
    packed = [
        (dict(depth=4), "rows packed at depth 4 need a palette="),
        (dict(depth=4, palette=[(0, 0, 0)] * 17), "depth 4 holds 1 to 16 palette colours, not 17"),
        (dict(depth=24, palette=[(0, 0, 0)]), "depth 24 is true colour: it takes no palette"),
        (dict(depth=1, palette=[(0, 0, 300)]), "a palette is a list of (red, green, blue) colours"),
        (dict(depth="auto"), "depth='auto' counts the colours of rows of samples: say their channels="),
        (dict(threshold=100), "threshold= takes rows of samples"),
    ]
    for arguments, words in packed:
        with pytest.raises(ValueError) as refused:
            imgfilter.encode(None, WIDTH, HEIGHT, bits, **arguments)
        assert str(refused.value).startswith(words), (arguments, str(refused.value))
    with pytest.raises(ValueError, match="depth must be"):
        Image.new("RGB", (4, 4)).save(io.BytesIO(), format="IMG", depth=5)


def test_the_exact_module_saves_samples_by_the_ink_rule():
    grey = bytes(x * 255 // (WIDTH - 1) for _ in range(HEIGHT) for x in range(WIDTH))
    exact = imgfilter.encode(None, WIDTH, HEIGHT, grey, channels=1, profile=imgfilter.EXACT)
    complete = imgfilter.encode(None, WIDTH, HEIGHT, grey, channels=1, depth=1)
    assert planes_of(exact) == 1
    assert ink_of(imgfilter.decode(exact)) == ink_of(imgfilter.decode(complete)) == _binding.ink_rows(
        grey, 1, WIDTH, HEIGHT, 128)


def packed_rows(values, width, depth):
    """Rows of pixel values packed at `depth`, here in Python, apart from
    the C API's packing."""
    size = (width * depth + 7) // 8
    rows = bytearray()
    for start in range(0, len(values), width):
        row = bytearray(size)
        for x, value in enumerate(values[start : start + width]):
            row[x * depth // 8] |= value << (8 - depth - x * depth % 8)
        rows += row
    return bytes(rows)


@pytest.mark.parametrize("depth", [1, 2, 4, 8])
def test_packed_rows_at_each_depth_with_a_palette(depth):
    chance = random.Random(depth)
    palette = distinct_colours(1 << depth, depth)
    values = [chance.randrange(1 << depth) for _ in range(WIDTH * HEIGHT)]
    data = imgfilter.encode(None, WIDTH, HEIGHT, packed_rows(values, WIDTH, depth), depth=depth, palette=palette)
    assert planes_of(data) == depth
    again = imgfilter.decode(data)
    assert again.palette[: len(palette)] == palette
    assert rgb_of(again) == b"".join(bytes(palette[value]) for value in values)
    assert imgfilter.row_bytes(WIDTH, depth) == (WIDTH * depth + 7) // 8


def test_a_decoded_picture_is_written_back_at_its_depth():
    # A 2-plane file's lines come at 4 bits: written back at 4 planes, the
    # entries past its palette black.
    for sample in ("samples/colours-4plane-exact.img", "samples/bullseye-1plane.img", "samples/greys-8plane.img",
                   "tests/fixtures/variants/planes-2.img", "tests/fixtures/variants/nineword-bgr24.img"):
        picture_read = imgfilter.decode(os.path.join(SOURCE_DIR, sample))
        data = imgfilter.encode(None, picture_read.width, picture_read.height, picture_read.pixels,
                                depth=picture_read.depth, palette=picture_read.palette)
        again = imgfilter.decode(data)
        assert (again.depth, again.palette[: len(picture_read.palette)]) == (picture_read.depth, picture_read.palette)
        assert rgb_of(again) == rgb_of(picture_read), sample
    rgb = random.Random(11).randbytes(3 * WIDTH * HEIGHT)
    assert imgfilter.decode(imgfilter.encode(None, WIDTH, HEIGHT, rgb, depth=24)).pixels == rgb



# ---- replacing a file --------------------------------------------------------

OLD = b"the old file, 22 bytes"
LONG_NAME = "n" * 251 + ".img"  # the longest name a file system takes


def old_file(folder, name="old.img", mode=0o640):
    path = folder / name
    path.write_bytes(OLD)
    path.chmod(mode)
    return path


def test_a_save_replaces_a_file_whole_keeping_its_mode_and_links(tmp_path):
    ink = random_bits(WIDTH, HEIGHT, 5)
    target = old_file(tmp_path, LONG_NAME)
    link = tmp_path / "link.img"
    link.symlink_to(target.name)
    imgfilter.encode(link, WIDTH, HEIGHT, ink)
    assert link.is_symlink() and ink_of(imgfilter.decode(target)) == ink
    assert target.stat().st_mode & 0o7777 == 0o640
    assert sorted(os.listdir(tmp_path)) == sorted([LONG_NAME, "link.img"])
    umask = os.umask(0o022)
    os.umask(umask)
    imgfilter.encode(tmp_path / "new.img", WIDTH, HEIGHT, ink)
    assert (tmp_path / "new.img").stat().st_mode & 0o777 == 0o666 & ~umask


def test_a_link_to_nothing_gets_its_file_only_from_a_whole_save(tmp_path):
    ink = random_bits(WIDTH, HEIGHT, 6)
    link = tmp_path / "link.img"
    link.symlink_to("made.img")

    def failing_row(index):
        raise RuntimeError("no row")

    with pytest.raises(RuntimeError):
        imgfilter.encode(link, WIDTH, HEIGHT, failing_row)
    assert sorted(os.listdir(tmp_path)) == ["link.img"], "nothing at the link's target or beside it"
    imgfilter.encode(link, WIDTH, HEIGHT, ink)
    assert link.is_symlink() and ink_of(imgfilter.decode(tmp_path / "made.img")) == ink
    assert sorted(os.listdir(tmp_path)) == ["link.img", "made.img"]


CLOSE_FAILS = os.environ.get("IMGFILTER_CLOSE_FAILS")  # tests/python/close_fails.c, built


def encode_where_closing_fails(folder, target):
    """encode(target) in a child whose close() of a file written under
    `folder` fails with EIO: the result's words, or "saved"."""
    if not CLOSE_FAILS:
        pytest.skip("IMGFILTER_CLOSE_FAILS names no close_fails library")
    script = (
        "import sys, imgfilter\n"
        "try:\n"
        f"    imgfilter.encode(sys.argv[1], {WIDTH}, {HEIGHT}, bytes({5 * HEIGHT}))\n"
        "    print('saved')\n"
        "except imgfilter.ImgfilterError as failure:\n"
        "    print(failure, failure.result, failure.errno)\n"
    )
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), CLOSE_FAILS]))  # a sanitizer's runtime first
    environment = dict(os.environ, LD_PRELOAD=preload, IMGFILTER_CLOSE_FAILS_UNDER=str(folder))
    done = subprocess.run([sys.executable, "-c", script, str(target)], env=environment,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def raising_rows(index):
    raise RuntimeError("no row")


@pytest.mark.parametrize(
    "rows, failure, words",
    [
        (raising_rows, RuntimeError, "no row"),
        (lambda index: b"\0" * 3, ValueError, "row 0 has 3 bytes, 5 needed"),
        (None, imgfilter.ImgfilterError, "cannot write {}: Input/output error -5 5"),
    ],
    ids=["raises", "short row", "close fails"],
)
def test_a_failed_save_leaves_the_old_file_as_it_was(tmp_path, rows, failure, words):
    target = old_file(tmp_path, LONG_NAME)
    if rows is None:  # the module's close fails; only the kernel says so
        assert encode_where_closing_fails(tmp_path, target) == words.format(target)
    else:
        with pytest.raises(failure) as raised:
            imgfilter.encode(target, WIDTH, HEIGHT, rows)
        assert str(raised.value) == words.format(target)
    assert target.read_bytes() == OLD and os.listdir(tmp_path) == [LONG_NAME]


def test_a_device_is_written_directly_and_its_failure_reported():
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.encode("/dev/full", WIDTH, HEIGHT, bytes(5 * HEIGHT))
    assert str(failure.value) == "cannot write /dev/full: No space left on device"
    assert failure.value.errno == errno.ENOSPC
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode)
