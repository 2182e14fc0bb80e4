"""Memory: a large file is decoded a strip of lines at a time, so a
process grows by the picture's own size and little more, and a file whose
header claims a huge picture by the lines it holds. Measured as the growth
of a child process's peak RSS (resource.getrusage)."""
import os
import struct
import subprocess
import sys

import pytest

import imgfilter

WIDTH, HEIGHT = 16000, 4000  # 8 MB of 1-bit lines, 64 MB as a Pillow "1" image
SLACK = 3 << 20  # the module's buffers, a strip of lines, allocator slack
CLAIMED = 30000  # pixels a side: 2.7 GB of true-colour lines

CHILD = r"""
import resource, sys
from PIL import Image
import imgfilter, imgfilter.pillow
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
path, how, warm_up, ends_early = sys.argv[1:]
Image.MAX_IMAGE_PIXELS = imgfilter.pillow.MAX_PIXELS = None
imgfilter.decode(warm_up)
Image.open(warm_up).load()
before = peak()
try:
    if how == "decode":
        kept = imgfilter.decode(path, max_pixels=None)
    else:
        kept = Image.open(path)
        kept.load()
except imgfilter.ImgfilterError:
    if ends_early != "ends early":
        raise
print(peak() - before)
"""


def large_file(folder):
    path = os.path.join(str(folder), "large.img")
    size = imgfilter.row_bytes(WIDTH)
    rows = [bytes((x * 7 + y * 13) & 0xFF if (x // 50 + y) % 3 else 0 for x in range(size)) for y in range(16)]
    imgfilter.encode(path, WIDTH, HEIGHT, lambda index: rows[index % 16])
    return path


def claiming_file(folder, lines):
    """A true-colour file whose header claims CLAIMED x CLAIMED pixels and
    that holds `lines` lines of them."""
    path = os.path.join(str(folder), "claims.img")
    size = imgfilter.row_bytes(CLAIMED, 24)
    pattern = bytes((i * 29 + (i >> 3)) & 0xFF for i in range(size + lines))
    data = bytearray(imgfilter.encode(None, CLAIMED, lines, lambda y: pattern[y : y + size], depth=24))
    data[14:16] = struct.pack(">H", CLAIMED)  # the header's count of lines
    with open(path, "wb") as file:
        file.write(data)
    return path


def growth(path, how, warm_up, ends_early=False):
    arguments = [path, how, warm_up, "ends early" if ends_early else "whole"]
    done = subprocess.run([sys.executable, "-c", CHILD, *arguments], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return int(done.stdout)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory and quarantine count in the RSS")
def test_memory_grows_by_the_picture_only(tmp_path, bullseye):
    path = large_file(tmp_path)
    assert os.path.getsize(path) > 4 << 20  # the file itself is not held
    picture = imgfilter.row_bytes(WIDTH) * HEIGHT
    assert growth(path, "decode", bullseye) < picture + SLACK
    assert growth(path, "pillow", bullseye) < WIDTH * HEIGHT + SLACK


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory and quarantine count in the RSS")
def test_a_file_claiming_a_huge_picture_costs_the_lines_it_holds(tmp_path, bullseye):
    lines = 20
    path = claiming_file(tmp_path, lines)
    assert growth(path, "decode", bullseye, ends_early=True) < lines * imgfilter.row_bytes(CLAIMED, 24) + SLACK
    assert growth(path, "pillow", bullseye, ends_early=True) < lines * CLAIMED * 4 + SLACK  # Pillow's RGB: 4 bytes
