"""Shared helpers of the Python package's tests: the project's files, and
imgconv (the reference host) run on them.

The ctest `python.package` sets IMGFILTER_HOST_LIBRARY, IMGFILTER_IMGCONV,
IMGFILTER_SOURCE_DIR and IMGFILTER_BUILD_DIR for the build it belongs to.
"""
import glob
import os
import subprocess
import sys

import pytest

sys.dont_write_bytecode = True

SOURCE_DIR = os.environ.get("IMGFILTER_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
)
IMGCONV = os.environ.get("IMGFILTER_IMGCONV")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from ppm import read_ppm  # noqa: E402  (the shared reader, beside the C++ references)

SAMPLES = sorted(glob.glob(os.path.join(SOURCE_DIR, "samples", "*.img")))
VARIANTS = sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "fixtures", "variants", "*.img")))


class ImgconvFailed(Exception):
    """imgconv refused a file; the message is its words without its name."""


def run_imgconv(*arguments):
    if not IMGCONV:
        pytest.skip("IMGFILTER_IMGCONV names no imgconv")
    return subprocess.run([IMGCONV, "-q", *arguments], capture_output=True, text=True)


def imgconv_decode(path, folder):
    """imgconv's picture of an IMG file as (width, height, RGB bytes)."""
    output = os.path.join(str(folder), os.path.basename(path) + ".imgconv.ppm")
    done = run_imgconv("decode", path, output)
    if done.returncode != 0:
        raise ImgconvFailed(done.stderr.strip().removeprefix("imgconv: "))
    return read_ppm(output)


def imgconv_encode(source, target, *options):
    done = run_imgconv("encode", *options, source, target)
    assert done.returncode == 0, done.stderr


def reference_of(variant):
    """The picture drawn beside a generated variant."""
    return read_ppm(variant[: -len(".img")] + ".ppm")


def rgb_of(picture):
    """A decoded Picture's pixels as RGB bytes, unpacked here by the line
    layouts, independently of Pillow."""
    if picture.depth == 24:
        return bytes(picture.pixels)
    colours = [bytes(colour) for colour in picture.palette]
    out = bytearray()
    for y in range(picture.height):
        line = picture.pixels[y * picture.line_bytes : (y + 1) * picture.line_bytes]
        for x in range(picture.width):
            if picture.depth == 1:
                value = line[x >> 3] >> (7 - (x & 7)) & 1
            elif picture.depth == 4:
                value = line[x >> 1] >> (0 if x & 1 else 4) & 15
            else:
                value = line[x]
            out += colours[value]
    return bytes(out)


@pytest.fixture
def bullseye():
    return os.path.join(SOURCE_DIR, "samples", "bullseye-1plane.img")
