#!/usr/bin/env python3
"""Draws the bundled sample IMG files, and writes IMG files for the tests.

The samples are the project's own pictures, coded here by a small encoder
of the format's run-length codes that is independent of the filter module:

  bullseye-1plane.img        128 x 96, 1 plane: rings and a frame in black ink
  colours-4plane-ximg.img    128 x 64, 4 planes: the 16 colours as bars and
                             stripes, laid out as the format's writers lay
                             them out, with the colours in an XIMG palette
  colours-4plane-exact.img   the same bars in the filter module's own 4-plane
                             layout and colours (a plain 8-word header)
  greys-8plane.img           128 x 64, 8 planes: a grey ramp with a dark disc

Run it with no argument to redraw the files beside this script, or with a
folder to draw them there; the tests check that the files kept here are
exactly what it draws.

Conventions of the files: a 1-plane set bit is black ink. In
colours-4plane-ximg.img plane 0 holds bit 0 of an index, as every reader
(the complete module, FFmpeg, netpbm's gemtopnm, Deark) takes it, and the
XIMG palette gives netpbm's fixed 16 colours, whose levels 0, 333, 667 and
1000 every reader turns into the same bytes (0, 85, 170, 255; gemtopnm,
which ignores the palette, writes them as 0 to 3). In
colours-4plane-exact.img an index takes plane 0 as its most significant
bit, as the exact module reads it. An 8-plane index takes plane 0 as its
least significant bit, and the module shows index i as the grey
255 - (i with its 8 bits reversed).
"""
import math
import os
import struct
import sys


def micrometres(dpi):
    """The header's pixel size for a resolution in dots per inch."""
    return (dpi // 2 + 25400) // dpi if dpi else 0


def header(planes, width, height, dpi=150, pattern_length=1, words=8, palette=None):
    """The header; with `palette`, a list of (red, green, blue) in VDI
    units (0 to 1000), an XIMG header that carries it."""
    size = micrometres(dpi)
    if palette is not None:
        words = 11 + 3 * len(palette)
    fields = [1, words, planes, pattern_length, size, size, width, height]
    if words == 9:
        fields.append(0)
    packed = struct.pack(">%dH" % len(fields), *fields)
    if palette is not None:
        colours = [level for colour in palette for level in colour]
        packed += b"XIMG" + struct.pack(">%dH" % (1 + len(colours)), 0, *colours)
    return packed


def encode_bytes(data, pattern_length=1):
    """Codes one plane's bytes: solid runs of 00 and FF, pattern runs of
    `pattern_length`-byte patterns repeated at least twice, literal runs for
    the rest. No code crosses the end of `data`."""
    out = bytearray()
    literal = bytearray()

    def flush():
        while literal:
            chunk = literal[:255]
            del literal[:255]
            out.extend((0x80, len(chunk)))
            out.extend(chunk)

    i = 0
    n = len(data)
    while i < n:
        b = data[i]
        run = 1
        while i + run < n and data[i + run] == b and run < 127:
            run += 1
        if b in (0x00, 0xFF) and (run >= 2 or not literal):
            flush()
            out.append(run | (0x80 if b == 0xFF else 0))
            i += run
            continue
        p = pattern_length
        if p >= 1 and i + 2 * p <= n:
            pattern = data[i:i + p]
            repeats = 1
            while (i + (repeats + 1) * p <= n and repeats < 255
                   and data[i + repeats * p:i + (repeats + 1) * p] == pattern):
                repeats += 1
            if repeats >= 3 or (repeats == 2 and p > 1):
                flush()
                out.extend((0x00, repeats))
                out.extend(pattern)
                i += repeats * p
                continue
        literal.append(b)
        i += 1
    flush()
    return bytes(out)


def pack_bits(bits):
    """A list of 0/1 values, most significant bit first, padded with 0."""
    out = bytearray((len(bits) + 7) // 8)
    for x, bit in enumerate(bits):
        if bit:
            out[x // 8] |= 0x80 >> (x % 8)
    return bytes(out)


def plane_bits(indices, planes, plane, exact_order=True):
    """The bits of one plane for a row of pixel indices. In the exact
    module's order 4 planes put plane 0 in bit 3; otherwise, and always
    for 8 planes, plane 0 is bit 0."""
    if planes == 4 and exact_order:
        return [(v >> (3 - plane)) & 1 for v in indices]
    return [(v >> plane) & 1 for v in indices]


def img_file(pixels, planes, dpi=150, pattern_length=1, words=8, palette=None):
    """The bytes of an IMG file for rows of pixel indices. Without a
    palette the planes are in the exact module's order (widths should be
    multiples of 8 for 4 planes, where that module packs planes by bits);
    with one (VDI units, see header()) in the order every reader takes."""
    height = len(pixels)
    width = len(pixels[0]) if pixels else 0
    out = bytearray(header(planes, width, height, dpi, pattern_length, words, palette))
    for row in pixels:
        for plane in range(planes):
            bits = plane_bits(row, planes, plane, exact_order=palette is None)
            out.extend(encode_bytes(pack_bits(bits), pattern_length))
    return bytes(out)


def reverse_bits(v):
    return int("{:08b}".format(v)[::-1], 2)


def grey_index(grey):
    """The 8-plane index that the module shows as `grey`."""
    return reverse_bits(255 - grey)


def bullseye():
    w, h = 128, 96
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            d = math.hypot(x - 63.5, y - 47.5)
            frame = x < 3 or y < 3 or x >= w - 3 or y >= h - 3
            ring = d < 44 and int(d) // 6 % 2 == 0
            row.append(1 if frame or ring else 0)
        rows.append(row)
    return rows


def colours():
    w, h = 128, 64
    rows = []
    for y in range(h):
        if y < 32:
            rows.append([x // 8 for x in range(w)])
        else:
            rows.append([(x + y) // 8 % 16 for x in range(w)])
    return rows


def greys():
    w, h = 128, 64
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            grey = x * 2
            if math.hypot(x - 96, y - 32) < 20:
                grey = 32
            row.append(grey_index(grey))
        rows.append(row)
    return rows


# netpbm's fixed colours of a 4-plane file, levels 0 to 3 (gemtopnm reads
# no palette), in VDI units: 3 is 1000, 2 is 667, 1 is 333.
FOUR_PLANE_LEVELS = [
    (3, 3, 3), (3, 0, 0), (0, 3, 0), (3, 3, 0), (0, 0, 3), (3, 0, 3), (0, 3, 3), (2, 2, 2),
    (1, 1, 1), (2, 0, 0), (0, 2, 0), (2, 2, 0), (0, 0, 2), (2, 0, 2), (0, 2, 2), (0, 0, 0),
]
FOUR_PLANE_PALETTE = [tuple((level * 1000 + 1) // 3 for level in colour) for colour in FOUR_PLANE_LEVELS]


SAMPLES = {
    "bullseye-1plane.img": lambda: img_file(bullseye(), 1, dpi=150),
    "colours-4plane-ximg.img": lambda: img_file(colours(), 4, dpi=96, palette=FOUR_PLANE_PALETTE),
    "colours-4plane-exact.img": lambda: img_file(colours(), 4, dpi=96),
    "greys-8plane.img": lambda: img_file(greys(), 8, dpi=72),
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, draw in SAMPLES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(draw())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
