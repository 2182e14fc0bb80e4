"""Writing: Image.save(..., format="IMG") and imgfilter.encode through the
module's fltSave, read back through the module; the threshold of "L",
"RGB" and "P" pictures is that of `imgconv encode`."""
import io
import os
import random

import pytest
from PIL import Image

import imgfilter
import imgfilter.pillow  # noqa: F401 - registers the format
from conftest import SOURCE_DIR, imgconv_encode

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
    assert imgfilter.decode(str(tmp_path / "saved.img")).pixels == ink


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
        assert picture.pixels == ink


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
    palette = Image.open(os.path.join(SOURCE_DIR, "samples", "colours-4plane.img"))
    return [ramp, rgb, palette]


@pytest.mark.parametrize("image", threshold_pictures(), ids=lambda image: image.mode)
def test_threshold_is_that_of_imgconv_encode(image, tmp_path):
    ours = tmp_path / "ours.img"
    image.save(ours, format="IMG")
    reference = tmp_path / ("reference." + ("pgm" if image.mode == "L" else "ppm"))
    image.convert("L" if image.mode == "L" else "RGB").save(reference)
    imgconv_encode(str(reference), str(tmp_path / "imgconv.img"))
    assert imgfilter.decode(str(ours)).pixels == imgfilter.decode(str(tmp_path / "imgconv.img")).pixels


def test_save_failures():
    with pytest.raises(OSError, match="cannot write mode RGBA"):
        Image.new("RGBA", (4, 4)).save(io.BytesIO(), format="IMG")
    with pytest.raises(ValueError):
        imgfilter.encode(None, WIDTH, HEIGHT, b"\0" * 10)
    with pytest.raises(ValueError, match="row 0 has 1 bytes"):
        imgfilter.encode(None, WIDTH, HEIGHT, lambda index: b"\0")
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.encode("no-such-folder/x.img", WIDTH, HEIGHT, random_bits(WIDTH, HEIGHT, 4))
    assert str(failure.value) == "cannot create no-such-folder/x.img"
    assert failure.value.result == -14 and failure.value.operation == "save"
