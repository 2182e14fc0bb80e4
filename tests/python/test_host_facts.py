"""The facts every host takes from the host library, against the table the
page's tests check too (tests/web/host_facts.json): the bytes of a line,
and the ink rule through the C API, imgfilter.line_bytes and the Pillow
plugin's save; and the format's MIME type, the desktop's."""
import io
import json
import os

import xml.etree.ElementTree as ElementTree

import pytest
from PIL import Image

import imgfilter
import imgfilter.pillow  # noqa: F401 - registers the format
from conftest import SOURCE_DIR
from imgfilter import _binding

with open(os.path.join(SOURCE_DIR, "tests", "web", "host_facts.json"), encoding="utf-8") as table:
    FACTS = json.load(table)


def test_line_bytes_of_the_c_api_and_the_package():
    host = _binding.library()
    for case in FACTS["lineBytes"]:
        depth, width = case["depth"], case["width"]
        assert host.imghostLineBytes(depth, width) == case["bytes"], case
        if host.imghostLineBytes(depth, 1):  # a depth with lines; the package refuses the others
            assert imgfilter.line_bytes(depth, width) == case["bytes"], case
        else:
            with pytest.raises(ValueError, match=f"no line layout for depth {depth}"):
                imgfilter.line_bytes(depth, width)
    with pytest.raises(ValueError, match="past any line"):
        imgfilter.line_bytes(1, 2**64)  # not wrapped to a width of 0


def test_greys_thresholds_and_ink_rows_of_the_c_api():
    host = _binding.library()
    assert host.imghostDefaultInkThreshold() == FACTS["defaultThreshold"]
    for case in FACTS["thresholds"]:
        assert host.imghostInkThresholdOfPercent(case["percent"]) == case["level"], case
    greys = [case["grey"] for case in FACTS["greys"]]
    for case, grey in zip(FACTS["greys"], greys):
        red, green, blue, alpha = case["rgba"]
        assert host.imghostOverPaper(host.imghostGrey(red, green, blue), alpha) == grey, case
    # A row of every case's pixel, at thresholds about each case's grey.
    pixels = bytes(value for case in FACTS["greys"] for value in case["rgba"])
    for threshold in sorted({0, 256, *greys, *(grey + 1 for grey in greys)}):
        bits = _binding.ink_rows(pixels, 4, len(greys), 1, threshold)
        ink = [bool(bits[x // 8] & (0x80 >> x % 8)) for x in range(len(greys))]
        assert ink == [grey < threshold for grey in greys], threshold
        assert ink == [bool(host.imghostIsInk(grey, threshold)) for grey in greys]


def test_pillow_saves_the_opaque_greys_as_the_rule_says():
    opaque = [case for case in FACTS["greys"] if case["rgba"][3] == 255]
    image = Image.new("RGB", (len(opaque), 1))
    image.putdata([tuple(case["rgba"][:3]) for case in opaque])
    stream = io.BytesIO()
    image.save(stream, format="IMG", depth=1)
    stream.seek(0)
    with Image.open(stream) as saved:
        ink = [pixel == 0 for pixel in saved.convert("L").getdata()]
    assert ink == [case["grey"] < FACTS["defaultThreshold"] for case in opaque]


def test_depth_rule_of_the_c_api():
    host = _binding.library()
    for case in FACTS["savedRowBytes"]:
        expected = case["bytes"] if case["bytes"] else -1  # the C API's "no such row"
        assert host.imghostSavedRowBytes(case["depth"], case["width"]) == expected, case
    for case in FACTS["paletteDepth"]:
        assert host.imghostPaletteDepth(case["entries"]) == case["depth"], case
    for case in FACTS["census"]:
        census = _binding.Census()
        pixels = case["pixels"]
        census.add_row(bytes(value for pixel in pixels for value in pixel), 4, len(pixels))
        assert census.count() == case["count"], case["name"]
        assert census.depth() == case["depth"], case["name"]
        assert census.palette(case["depth"]) == [tuple(colour) for colour in case["palette"]], case["name"]


def test_pillow_gives_the_mime_type_of_the_desktop_entry(bullseye):
    entry = ElementTree.parse(os.path.join(SOURCE_DIR, "gdk-pixbuf", "imgfilter-gem.xml"))
    namespace = {"mime": "http://www.freedesktop.org/standards/shared-mime-info"}
    (desktop_type,) = [element.get("type") for element in entry.getroot().findall("mime:mime-type", namespace)]
    assert Image.MIME[imgfilter.pillow.FORMAT] == desktop_type == "image/x-gem"
    with Image.open(bullseye) as image:
        assert image.get_format_mimetype() == desktop_type
