#!/usr/bin/env python3
"""Draws the bundled sample IMG files, and writes IMG files for the tests.

The samples are the project's own pictures, coded here by a small encoder
of the format's run-length codes that is independent of the filter module:

  bullseye-1plane.img   128 x 96, 1 plane: rings and a frame in black ink
  colours-4plane.img    128 x 64, 4 planes: the 16 colours as bars and stripes
  greys-8plane.img      128 x 64, 8 planes: a grey ramp with a dark disc

Run it with no argument to redraw the files beside this script, or with a
folder to draw them there; the tests check that the files kept here are
exactly what it draws.

Conventions of the files (those of GEM and of the filter module): a 1-plane
set bit is black ink; a 4-plane index takes plane 0 as its most significant
bit; an 8-plane index takes plane 0 as its least significant bit, and the
module shows index i as the grey 255 - (i with its 8 bits reversed).
"""
import math
import os
import struct
import sys


def micrometres(dpi):
    """The header's pixel size for a resolution in dots per inch."""
    return (dpi // 2 + 25400) // dpi if dpi else 0


def header(planes, width, height, dpi=150, pattern_length=1, words=8):
    size = micrometres(dpi)
    fields = [1, words, planes, pattern_length, size, size, width, height]
    if words == 9:
        fields.append(0)
    return struct.pack(">%dH" % len(fields), *fields)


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


def plane_bits(indices, planes, plane):
    """The bits of one plane for a row of pixel indices, in the module's
    order: 4 planes put plane 0 in bit 3, 8 planes put plane 0 in bit 0."""
    if planes == 4:
        return [(v >> (3 - plane)) & 1 for v in indices]
    if planes == 8:
        return [(v >> plane) & 1 for v in indices]
    return [v & 1 for v in indices]


def img_file(pixels, planes, dpi=150, pattern_length=1, words=8):
    """The bytes of an IMG file for rows of pixel indices. Widths should be
    multiples of 8 for 4 planes, where the module packs planes by bits."""
    height = len(pixels)
    width = len(pixels[0]) if pixels else 0
    out = bytearray(header(planes, width, height, dpi, pattern_length, words))
    for row in pixels:
        for plane in range(planes):
            out.extend(encode_bytes(pack_bits(plane_bits(row, planes, plane)), pattern_length))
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


SAMPLES = {
    "bullseye-1plane.img": lambda: img_file(bullseye(), 1, dpi=150),
    "colours-4plane.img": lambda: img_file(colours(), 4, dpi=96),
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
