"""Writing: Image.save(..., format="IMG") and imgfilter.encode through the
module's fltSave, read back through the module; the threshold of "L",
"RGB" and "P" pictures is that of `imgconv encode`."""
import errno
import io
import os
import random
import stat
import subprocess
import sys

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
    assert link.is_symlink() and imgfilter.decode(target).pixels == ink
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
    assert link.is_symlink() and imgfilter.decode(tmp_path / "made.img").pixels == ink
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
