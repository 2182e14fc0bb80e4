"""Memory: a large file is decoded a line at a time inside the module, so
a process grows by the picture's own size and little more. Measured as the
growth of a child process's peak RSS (resource.getrusage)."""
import os
import subprocess
import sys

import pytest

import imgfilter

WIDTH, HEIGHT = 16000, 4000  # 8 MB of 1-bit lines, 64 MB as a Pillow "1" image
SLACK = 3 << 20  # the module's buffers, a line, allocator slack

CHILD = r"""
import resource, sys
from PIL import Image
import imgfilter, imgfilter.pillow
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
path, how, warm_up = sys.argv[1:]
imgfilter.decode(warm_up)
Image.open(warm_up).load()
before = peak()
if how == "decode":
    kept = imgfilter.decode(path)
else:
    kept = Image.open(path)
    kept.load()
print(peak() - before)
"""


def large_file(folder):
    path = os.path.join(str(folder), "large.img")
    size = imgfilter.row_bytes(WIDTH)
    rows = [bytes((x * 7 + y * 13) & 0xFF if (x // 50 + y) % 3 else 0 for x in range(size)) for y in range(16)]
    imgfilter.encode(path, WIDTH, HEIGHT, lambda index: rows[index % 16])
    return path


def growth(path, how, warm_up):
    done = subprocess.run([sys.executable, "-c", CHILD, path, how, warm_up], capture_output=True, text=True)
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
