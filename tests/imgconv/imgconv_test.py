#!/usr/bin/env python3
"""Tests of imgconv as a user meets it: the built executable run on the
bundled samples and on files these tests make, its messages and exit
codes, and agreement with netpbm's gemtopnm and FFmpeg's GEM decoder.

Run by ctest with IMGCONV (the executable) and IMGCONV_SAMPLES (the samples
folder) in the environment; one argument names the test class to run.
"""
import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

IMGCONV = os.environ.get("IMGCONV", "imgconv")
SAMPLES = os.environ.get("IMGCONV_SAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "samples"))
# The IMG files of every variant the complete module reads, each with the
# picture it gives beside it (tests/fixtures/README.md lists them).
VARIANTS = os.environ.get("IMGCONV_VARIANTS",
                          os.path.join(os.path.dirname(__file__), "..", "fixtures", "variants"))
# Inputs that once broke imgconv under the fuzzer, kept for it to replay.
REGRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "regressions",
                           "imgconv")
# The compiler for the stand-in modules some tests build (CMake's C compiler).
C_COMPILER = os.environ.get("IMGCONV_CC") or shutil.which("cc")
sys.dont_write_bytecode = True  # nothing is left in the source tree
sys.path.insert(0, SAMPLES)
import draw_samples  # noqa: E402  (the project's own IMG writer)

# The module's 4-plane palette (red, green, blue), which imgconv must use.
FOUR_PLANE_COLOURS = [
    (0x55, 0xAA, 0x00), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0xAA, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0x00, 0x00, 0x00),
]


def eight_plane_grey(index):
    return 255 - draw_samples.reverse_bits(index)


# The classes that describe the exact module (its 4-plane palette and bit
# order, its 1-plane palette, its 20-byte probe) run with IMGCONV_EXACT set
# (see CMakeLists.txt), which puts --exact before every command; the others
# run imgconv with its default, the complete module.
MODULE_OPTIONS = ["--exact"] if os.environ.get("IMGCONV_EXACT") else []


# Every child a test starts is ended on every way out of the test, failure
# included: one left running (a reader of a FIFO, a generator of input)
# holds the pipes ctest reads and stops the whole test command. Each child
# runs in a process group of its own, killed whole (with what the child
# started: script's shell, the Python that measures imgconv) and waited
# for, and every wait has a timeout.
CHILD_TIMEOUT = 300  # seconds: the slowest run, a sanitizer build's, takes far less


def end_child(child):
    """Kills the process group of `child` unless the child was waited for
    already, then waits for it and closes its pipes."""
    if child.returncode is None:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
    for stream in (child.stdin, child.stdout, child.stderr):
        if stream is not None:
            stream.close()


def run_child(command, input=None, timeout=CHILD_TIMEOUT, check=False, **options):
    """subprocess.run(..., capture_output=True) that ends the child's whole
    process group however the run ends (a timeout raises TimeoutExpired)."""
    if input is not None:
        options["stdin"] = subprocess.PIPE
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    child = subprocess.Popen(command, start_new_session=True, **options)
    try:
        out, err = child.communicate(input, timeout=timeout)
    finally:
        end_child(child)
    if check and child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, command, out, err)
    return subprocess.CompletedProcess(command, child.returncode, out, err)


def start_child(test, command, **options):
    """A child that runs beside the test, ended when the test ends."""
    child = subprocess.Popen(command, start_new_session=True, **options)
    test.addCleanup(end_child, child)
    return child


def build_module(test, path, body):
    """A shared library at `path` of the C source `body`, built beside it."""
    if not C_COMPILER:
        test.skipTest("no C compiler to build a stand-in module")
    with open(path + ".c", "w") as f:
        f.write(body)
    run_child([C_COMPILER, "-shared", "-fPIC", "-o", path, path + ".c"], check=True)
    os.unlink(path + ".c")
    return path


# A stand-in module: entry points that refuse every request as the module
# refuses one it cannot carry out (fltBadFormat), and, when loaded, a mark
# left at $PLANTED_MARK, to tell that its code ran.
REFUSING_MODULE = """
#include <stdio.h>
#include <stdlib.h>
int fltInfo(void* request) { (void)request; return -9; }
int fltLoad(void* request) { (void)request; return -9; }
int fltSave(void* request) { (void)request; return -9; }
__attribute__((constructor)) static void leave_mark(void) {
    const char* mark = getenv("PLANTED_MARK");
    FILE* f = mark != NULL ? fopen(mark, "w") : NULL;
    if (f != NULL) {
        fclose(f);
    }
}
"""


def run(*args, **options):
    """imgconv with the module options of the class; `input` is bytes for
    standard input, `stdin` a file for it, as for subprocess.run."""
    return run_child([IMGCONV, *MODULE_OPTIONS, *args], **options)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sample(name):
    return os.path.join(SAMPLES, name)


# ---- reading PNM and PNG --------------------------------------------------

def parse_pnm(data):
    """(kind, width, height, maxval, rows): rows of 0/1 for P4 (1 black),
    of grey values for P5 and grey PAM, of (r, g, b) for P6 and RGB PAM."""
    if data[:2] == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(" ", 1) for line in data[3:end - 7].decode().split("\n") if " " in line)
        w, h, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
        body = data[end:]
        rows = []
        for y in range(h):
            row = body[y * w * depth:(y + 1) * w * depth]
            rows.append([tuple(row[x * 3:x * 3 + 3]) for x in range(w)] if depth == 3 else list(row))
        return fields["TUPLTYPE"], w, h, maxval, rows
    kind = data[:2].decode()
    tokens = []
    i = 2
    need = 2 if kind == "P4" else 3
    while len(tokens) < need:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        tokens.append(int(data[i:j]))
        i = j
    i += 1
    w, h = tokens[0], tokens[1]
    maxval = tokens[2] if kind != "P4" else 1
    body = data[i:]
    rows = []
    if kind == "P4":
        stride = (w + 7) // 8
        for y in range(h):
            line = body[y * stride:(y + 1) * stride]
            rows.append([(line[x // 8] >> (7 - x % 8)) & 1 for x in range(w)])
    elif kind == "P5":
        rows = [list(body[y * w:(y + 1) * w]) for y in range(h)]
    elif kind == "P6":
        for y in range(h):
            line = body[y * w * 3:(y + 1) * w * 3]
            rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(w)])
    else:
        raise ValueError("unexpected PNM kind " + kind)
    return kind, w, h, maxval, rows


def png_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG file"
    chunks = {}
    i = 8
    while i < len(data):
        length, name = struct.unpack(">I4s", data[i:i + 8])
        chunks.setdefault(name.decode(), data[i + 8:i + 8 + length])
        i += 12 + length
    return chunks


def png_pixels(path):
    """The PNG's pixels as netpbm reads them: PBM, PGM or PPM rows."""
    out = run_child(["pngtopnm", path], check=True).stdout
    return parse_pnm(out)


# ---- writing test pictures ------------------------------------------------

def write_png(path, width, height, colour_type, depth, raw_rows, palette=None, trns=None,
              phys=None):
    """A PNG from rows of raw scanline bytes (filter type 0 added here)."""
    def chunk(name, body):
        return struct.pack(">I", len(body)) + name + body + struct.pack(">I", zlib.crc32(name + body))
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if palette is not None:
        data += chunk(b"PLTE", bytes(c for entry in palette for c in entry))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    if phys is not None:
        x, y = phys if isinstance(phys, tuple) else (phys, phys)
        data += chunk(b"pHYs", struct.pack(">IIB", x, y, 1))
    data += chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + bytes(r) for r in raw_rows)))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def test_picture(width=64, height=40):
    """Grey levels of a picture with flat areas well away from 50 %, a
    gradient and a sharp edge; the threshold of it is unambiguous except on
    the gradient, which steps by 4 and skips the values 124 to 131."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if x < 16:
                g = 20 if (x // 4 + y // 4) % 2 else 235
            elif x < 48:
                g = (x - 16) * 8 + (0 if (x - 16) * 8 < 124 else 8)
                g = min(g, 255)
            else:
                g = 0 if y < height // 2 else 255
            row.append(g)
        rows.append(row)
    return rows


def thresholded(rows, percent=50):
    return [[1 if g * 100 < percent * 255 else 0 for g in row] for row in rows]


def pam_file(tupltype, rows, maxval=255):
    """A PAM file of rows of pixels (each a sample or a tuple of samples)."""
    h, w = len(rows), len(rows[0])
    pixels = [p if isinstance(p, tuple) else (p,) for row in rows for p in row]
    samples = [v for p in pixels for v in p]
    body = b"".join(struct.pack(">H", v) for v in samples) if maxval > 255 else bytes(samples)
    return (b"P7\n# made by the tests\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
            % (w, h, len(pixels[0]), maxval, tupltype.encode())) + body


def write_pnm(path, kind, rows, maxval=255, plain=False, tupltype=None):
    h, w = len(rows), len(rows[0])
    if kind == "pam":
        data = pam_file(tupltype, rows, maxval)
    elif kind == "pbm":
        if plain:
            body = "\n".join("".join(str(v) for v in row) for row in rows).encode()
            data = b"P1\n# a plain PBM\n%d %d\n" % (w, h) + body + b"\n"
        else:
            data = b"P4\n%d %d\n" % (w, h) + b"".join(draw_samples.pack_bits(row) for row in rows)
    elif kind == "pgm":
        if plain:
            data = b"P2\n%d %d\n%d\n" % (w, h, maxval) + " ".join(str(v) for row in rows for v in row).encode() + b"\n"
        elif maxval > 255:
            data = b"P5\n%d %d\n%d\n" % (w, h, maxval) + b"".join(struct.pack(">H", v) for row in rows for v in row)
        else:
            data = b"P5\n%d %d\n%d\n" % (w, h, maxval) + bytes(v for row in rows for v in row)
    else:
        if plain:
            data = b"P3\n%d %d\n%d\n" % (w, h, maxval) + " ".join(str(c) for row in rows for p in row for c in p).encode() + b"\n"
        else:
            data = b"P6\n%d %d\n%d\n" % (w, h, maxval) + bytes(c for row in rows for p in row for c in p)
    with open(path, "wb") as f:
        f.write(data)


def random_indices(rng, planes, width, height):
    """Rows with runs, repeats and noise, so that every kind of code occurs."""
    top = (1 << planes) - 1
    rows = []
    for y in range(height):
        row = []
        while len(row) < width:
            kind = rng.randrange(3)
            length = rng.randrange(1, 40)
            if kind == 0:
                row.extend([rng.choice((0, top))] * length)
            elif kind == 1:
                row.extend([rng.randrange(top + 1)] * length)
            else:
                row.extend(rng.randrange(top + 1) for _ in range(length))
        rows.append(row[:width])
    return rows


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="imgconv-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertRan(self, result, code=0):
        self.assertEqual(result.returncode, code,
                         "have exit %d, want %d; stderr: %s" % (result.returncode, code, result.stderr.decode()))

    def assertPixels(self, have, want, what=""):
        """Compares two pictures (lists of rows), naming the first pixel
        that differs instead of printing both."""
        self.assertEqual((len(have[0]) if have else 0, len(have)), (len(want[0]) if want else 0, len(want)),
                         "%s: width and height" % what)
        for y, (a, b) in enumerate(zip(have, want)):
            if a != b:
                x = next(i for i, (p, q) in enumerate(zip(a, b)) if p != q)
                self.fail("%s: pixel (%d, %d) is %r, want %r" % (what, x, y, a[x], b[x]))

    def decode_pnm(self, img, *options):
        result = run("decode", *options, img, "-")
        self.assertRan(result)
        return parse_pnm(result.stdout)


# ---- the samples ------------------------------------------------------------

class Samples(TempDirTest):
    # The samples the exact module reads (colours-4plane-ximg.img has an
    # XIMG header, which it does not: SamplePeers reads that one).
    NAMES = ["bullseye-1plane.img", "colours-4plane-exact.img", "greys-8plane.img"]

    def test_bundled_files_are_what_the_generator_draws(self):
        run_child([sys.executable, os.path.join(SAMPLES, "draw_samples.py"), self.dir], check=True)
        kept = sorted(n for n in os.listdir(SAMPLES) if n.endswith(".img"))
        self.assertEqual(kept, sorted(draw_samples.SAMPLES), "samples/ holds what draw_samples.py draws")
        for name in kept:
            with open(sample(name), "rb") as kept, open(self.path(name), "rb") as drawn:
                self.assertEqual(kept.read(), drawn.read(), name + " differs from what draw_samples.py draws")
            self.assertLess(os.path.getsize(sample(name)), 8192, name + " is meant to be small")

    def test_info_reports_what_the_module_says(self):
        want = {
            "bullseye-1plane.img": (128, 96, 1, 1536, 150),
            "colours-4plane-exact.img": (128, 64, 4, 4096, 96),
            "greys-8plane.img": (128, 64, 8, 8192, 72),
        }
        paths = [sample(n) for n in self.NAMES]
        text = run("info", *paths)
        self.assertRan(text)
        lines = text.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3)
        as_json = run("info", "--json", *paths)
        self.assertRan(as_json)
        records = json.loads(as_json.stdout)
        for line, record, name in zip(lines, records, self.NAMES):
            w, h, bpp, size, dpi = want[name]
            self.assertEqual(line, "%s: %d x %d, %d bit%s per pixel, bitmap of %d bytes, Run Length, %d x %d dpi"
                             % (sample(name), w, h, bpp, "" if bpp == 1 else "s", size, dpi, dpi))
            self.assertEqual(record, {"file": sample(name), "width": w, "height": h, "bitsPerPixel": bpp,
                                      "bitmapBytes": size, "sizeInBytes": size, "compression": "Run Length",
                                      "xResolution": dpi, "yResolution": dpi, "resolutionRecorded": True})

    def test_decode_gives_the_drawn_pixels_in_every_kind(self):
        drawings = {
            "bullseye-1plane.img": (draw_samples.bullseye(), lambda v: (0, 0, 0) if v else (255, 255, 255)),
            "colours-4plane-exact.img": (draw_samples.colours(), lambda v: FOUR_PLANE_COLOURS[v]),
            "greys-8plane.img": (draw_samples.greys(), lambda v: (eight_plane_grey(v),) * 3),
        }
        for name, (indices, colour) in drawings.items():
            want_rgb = [[colour(v) for v in row] for row in indices]
            with self.subTest(name=name):
                for kind in ("png", "ppm", "pgm", "pam"):
                    out = self.path(name + "." + kind)
                    self.assertRan(run("decode", sample(name), out))
                    if kind == "png":
                        pnm, w, h, maxval, rows = png_pixels(out)
                    else:
                        with open(out, "rb") as f:
                            pnm, w, h, maxval, rows = parse_pnm(f.read())
                    self.assertEqual((w, h), (len(indices[0]), len(indices)))
                    if pnm == "P4":  # 1 is black
                        rows, maxval = [[1 - v for v in row] for row in rows], 1
                    rgb = [[normalise(p, maxval) for p in row] for row in rows]
                    if kind in ("pgm",) or (kind == "pam" and name != "colours-4plane-exact.img"):
                        want = [[luma(p) for p in row] for row in want_rgb]
                        rgb = [[luma(p) for p in row] for row in rgb]
                    else:
                        want = want_rgb
                    self.assertPixels(rgb, want, "%s decoded to .%s" % (name, kind))

    def test_png_is_grey_or_palette_at_the_files_depth_with_its_resolution(self):
        # (bit depth, colour type, pixels per metre)
        want = {"bullseye-1plane.img": (1, 0, 5906), "colours-4plane-exact.img": (4, 3, 3780),
                "greys-8plane.img": (8, 0, 2835)}
        for name, (depth, colour_type, ppm) in want.items():
            out = self.path(name + ".png")
            self.assertRan(run("decode", sample(name), out))
            chunks = png_chunks(out)
            self.assertEqual(tuple(chunks["IHDR"][8:10]), (depth, colour_type), name)
            self.assertEqual(struct.unpack(">IIB", chunks["pHYs"]), (ppm, ppm, 1), name)
            self.assertEqual("PLTE" in chunks, colour_type == 3, name)

    def test_pbm_and_module_palette_for_one_plane(self):
        ink = draw_samples.bullseye()
        kind, _, _, _, rows = self.decode_pnm(sample("bullseye-1plane.img"))
        self.assertEqual(kind, "P4")
        self.assertPixels(rows, ink, "a set bit is black ink")
        _, _, _, _, rows = self.decode_pnm(sample("bullseye-1plane.img"), "--module-palette")
        self.assertPixels(rows, [[1 - v for v in row] for row in ink], "the module's palette shows set bits white")
        refused = run("decode", sample("colours-4plane-exact.img"), self.path("c.pbm"))
        self.assertRan(refused, 1)
        self.assertIn("PBM holds only black and white", refused.stderr.decode())
        self.assertFalse(os.path.exists(self.path("c.pbm")))


    def test_widths_that_end_inside_a_byte(self):
        # The PNM writers turn a line a byte at a time; a last, partly used
        # byte and the padding bits of a PBM row are cases of their own.
        # The PNG writer, built apart, gives the colours to agree with.
        rng = random.Random(13)
        for planes, width in ((1, 13), (1, 1), (8, 13)):
            img = self.path("odd-%d-%d.img" % (planes, width))
            with open(img, "wb") as f:
                f.write(draw_samples.img_file(random_indices(rng, planes, width, 3), planes))
            for options in ((), ("--module-palette",)):
                png = self.path("odd.png")
                self.assertRan(run("decode", *options, img, png))
                pnm, _, _, maxval, rows = png_pixels(png)
                if pnm == "P4":  # 1 is black
                    rows, maxval = [[1 - v for v in row] for row in rows], 1
                want = [[normalise(p, maxval) for p in row] for row in rows]
                for kind in ("pbm", "pgm", "ppm", "pam") if planes == 1 else ("pgm", "ppm", "pam"):
                    with self.subTest(planes=planes, width=width, options=options, kind=kind):
                        out = self.path("odd." + kind)
                        self.assertRan(run("decode", *options, img, out))
                        data = read(out)
                        pnm, w, h, maxval, rows = parse_pnm(data)
                        if pnm == "P4":
                            body = data[len(b"P4\n%d %d\n" % (w, h)):]
                            ends = body[(w + 7) // 8 - 1::(w + 7) // 8]
                            self.assertEqual([b & (0xFF >> w % 8) for b in ends], [0] * h, "padding bits")
                            rows, maxval = [[1 - v for v in row] for row in rows], 1
                        have = [[normalise(p, maxval) for p in row] for row in rows]
                        if kind == "pgm" or not isinstance(rows[0][0], tuple):
                            self.assertPixels([[luma(p) for p in r] for r in have],
                                              [[luma(p) for p in r] for r in want], kind)
                        else:
                            self.assertPixels(have, want, kind)


def normalise(p, maxval):
    if isinstance(p, tuple):
        return tuple(c * 255 // maxval for c in p)
    return (p * 255 // maxval,) * 3


def luma(p):
    return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) // 1000


# ---- encoding -----------------------------------------------------------------

class Encode(TempDirTest):
    def picture_in_every_png_kind(self, grey):
        """The same picture as PNGs of several colour types and depths."""
        h, w = len(grey), len(grey[0])
        files = {}
        files["grey8"] = (0, 8, grey, None, None)
        files["grey16"] = (0, 16, [[b for g in row for b in (g, g)] for row in grey], None, None)
        files["rgb8"] = (2, 8, [[c for g in row for c in (g, g, g)] for row in grey], None, None)
        files["rgba16"] = (6, 16, [[b for g in row for b in (g, 0, g, 0, g, 0, 255, 255)] for row in grey], None, None)
        levels = sorted(set(g for row in grey for g in row))
        palette = [(g, g, g) for g in levels]
        files["palette8"] = (3, 8, [[levels.index(g) for g in row] for row in grey], palette, None)
        # Grey and alpha: black ink at full alpha, transparent pixels show white paper.
        files["grey-alpha"] = (4, 8, [[b for g in row for b in ((0, 255) if g < 128 else (0, 0))] for row in grey], None, None)
        paths = {}
        for name, (colour_type, depth, rows, pal, trns) in files.items():
            paths[name] = self.path(name + ".png")
            write_png(paths[name], w, h, colour_type, depth, rows, pal, trns)
        interlaced = self.path("interlaced.png")
        pgm = self.path("grey.pgm")
        write_pnm(pgm, "pgm", grey)
        with open(interlaced, "wb") as f:
            run_child(["pnmtopng", "-interlace", pgm], stdout=f, check=True, stderr=subprocess.DEVNULL)
        paths["interlaced"] = interlaced
        return paths

    def test_png_to_img_to_png_gives_the_thresholded_picture(self):
        grey = test_picture()
        want = thresholded(grey)
        for name, png in self.picture_in_every_png_kind(grey).items():
            with self.subTest(input=name):
                img = self.path(name + ".img")
                self.assertRan(run("encode", "--depth", "1", png, img))
                back = self.path(name + ".back.png")
                self.assertRan(run("decode", img, back))
                _, w, h, _, rows = png_pixels(back)
                self.assertEqual((w, h), (64, 40))
                self.assertPixels(rows, want, name)

    def test_pnm_inputs(self):
        grey = test_picture()
        want = thresholded(grey)
        cases = [("pbm", want, {}), ("pbm", want, {"plain": True}), ("pgm", grey, {}),
                 ("pgm", grey, {"plain": True}), ("pgm", [[g * 257 for g in r] for r in grey], {"maxval": 65535}),
                 ("ppm", [[(g, g, g) for g in r] for r in grey], {}),
                 ("ppm", [[(g, g, g) for g in r] for r in grey], {"plain": True}),
                 ("pam", grey, {"tupltype": "GRAYSCALE"}),
                 ("pam", [[g * 257 for g in r] for r in grey], {"tupltype": "GRAYSCALE", "maxval": 65535}),
                 ("pam", [[(g, g, g) for g in r] for r in grey], {"tupltype": "RGB"}),
                 ("pam", [[(g * 257,) * 3 for g in r] for r in grey], {"tupltype": "RGB", "maxval": 65535}),
                 # Black and white samples are 1 for white, unlike PBM's bits.
                 ("pam", [[1 - v for v in r] for r in want], {"tupltype": "BLACKANDWHITE", "maxval": 1})]
        for i, (kind, rows, extra) in enumerate(cases):
            with self.subTest(kind=kind, **extra):
                src = self.path("in%d.%s" % (i, kind))
                write_pnm(src, kind, rows, **extra)
                img = self.path("in%d.img" % i)
                self.assertRan(run("encode", "--depth", "1", src, img))
                self.assertPixels(self.decode_pnm(img)[4], want, kind)

    def test_colour_greys_alike_from_png_and_pnm(self):
        """Colour is greyed by its Rec. 601 luma on every path, as the
        browser page greys it, and alpha lays that grey over white paper:
        every kind of PNG gives the same file as the PPM of its colours, or,
        with alpha, the PGM of its greys over paper."""
        rng = random.Random(11)
        noise = [[tuple(rng.randrange(256) for _ in range(3)) + (255,) for _ in range(13)] for _ in range(9)]
        seen = [[(r, g, b, rng.choice((0, 64, 128, 200, 255))) for r, g, b, _ in row] for row in noise]
        over_paper = [[(luma(p) * p[3] + 255 * (255 - p[3]) + 127) // 255 for p in row] for row in seen]
        cases = [
            # Red is grey 76, paper at 25 % (libpng's own weights make it 54, ink).
            ("red", [[(255, 0, 0, 255)] * 16] * 2, ("--threshold", "25"), [[0] * 16] * 2),
            ("noise", noise, ("--depth", "1"), [[1 if luma(p) * 100 < 50 * 255 else 0 for p in row] for row in noise]),
            ("noise dithered", noise, ("--dither",), None),
            ("noise with alpha", seen, ("--dither",), None),
        ]
        for name, pixels, options, want in cases:
            with self.subTest(picture=name):
                h, w = len(pixels), len(pixels[0])
                opaque = all(p[3] == 255 for row in pixels for p in row)
                ppm = self.path("colours.ppm")
                write_pnm(ppm, "ppm", [[p[:3] for p in row] for row in pixels])
                reference = ppm
                if not opaque:
                    reference = self.path("over-paper.pgm")
                    write_pnm(reference, "pgm", over_paper)
                reference_img = self.path("reference.img")
                self.assertRan(run("encode", *options, reference, reference_img))
                if want is not None:
                    self.assertPixels(self.decode_pnm(reference_img)[4], want, name)

                entries = sorted(set(p for row in pixels for p in row))
                kinds = {
                    "rgba8": (6, 8, [[c for p in row for c in p] for row in pixels], None, None),
                    "rgba16": (6, 16, [[c for p in row for c in p for _ in (0, 1)] for row in pixels], None, None),
                    "palette": (3, 8, [[entries.index(p) for p in row] for row in pixels],
                                [p[:3] for p in entries], None if opaque else bytes(p[3] for p in entries)),
                }
                if opaque:
                    kinds["rgb8"] = (2, 8, [[c for p in row for c in p[:3]] for row in pixels], None, None)
                pngs = {}
                for kind, (colour_type, depth, rows, palette, trns) in kinds.items():
                    pngs[kind] = self.path(kind + ".png")
                    write_png(pngs[kind], w, h, colour_type, depth, rows, palette, trns)
                pams = {"pam-rgba8": ("RGB_ALPHA", [list(row) for row in pixels], 255),
                        "pam-rgba16": ("RGB_ALPHA", [[tuple(c * 257 for c in p) for p in row] for row in pixels],
                                       65535),
                        "pam-grey-alpha": ("GRAYSCALE_ALPHA", [[(luma(p), p[3]) for p in row] for row in pixels],
                                           255)}
                if opaque:
                    pams["pam-rgb8"] = ("RGB", [[p[:3] for p in row] for row in pixels], 255)
                for kind, (tupltype, rows, maxval) in pams.items():
                    pngs[kind] = self.path(kind + ".pam")
                    write_pnm(pngs[kind], "pam", rows, maxval=maxval, tupltype=tupltype)
                alpha = self.path("alpha.pgm")
                write_pnm(alpha, "pgm", [[p[3] for p in row] for row in pixels])
                pngs["interlaced"] = self.path("interlaced.png")
                with open(pngs["interlaced"], "wb") as f:
                    run_child(["pnmtopng", "-interlace", *([] if opaque else ["-alpha=" + alpha]), ppm],
                              stdout=f, check=True, stderr=subprocess.DEVNULL)
                for kind, png in pngs.items():
                    img = self.path(kind + ".img")
                    self.assertRan(run("encode", *options, png, img))
                    self.assertEqual(read(img), read(reference_img),
                                     "%s as %s encodes otherwise than %s" % (name, kind, os.path.basename(reference)))

    def test_pbm_bits_pass_through_whatever_their_padding(self):
        # Black and white pixels are ink or paper at every threshold above
        # 0 and leave nothing to dither; the bits past the width are no
        # pixels, and a file that sets them encodes the same.
        rng = random.Random(5)
        ink = [[rng.randrange(2) for _ in range(13)] for _ in range(4)]
        clean = self.path("clean.pbm")
        write_pnm(clean, "pbm", ink)
        dirty = self.path("dirty.pbm")
        data = bytearray(read(clean))
        for y in range(4):
            data[-1 - 2 * y] |= 0x07
        with open(dirty, "wb") as f:
            f.write(data)
        paper = [[0] * 13 for _ in range(4)]
        for options, want in (((), ink), (("--dither",), ink), (("--threshold", "1"), ink),
                              (("--threshold", "0"), paper)):
            with self.subTest(options=options):
                made = []
                for name, src in (("clean", clean), ("dirty", dirty)):
                    made.append(self.path("%s.img" % name))
                    self.assertRan(run("encode", *options, src, made[-1]))
                self.assertEqual(read(made[0]), read(made[1]), "padding bits changed the file")
                self.assertPixels(self.decode_pnm(made[0])[4], want, " ".join(options))

    def test_threshold_invert_and_dither(self):
        grey = test_picture()
        src = self.path("p.pgm")
        write_pnm(src, "pgm", grey)
        img = self.path("p.img")
        self.assertRan(run("encode", "--threshold", "80", src, img))
        self.assertPixels(self.decode_pnm(img)[4], thresholded(grey, 80), "--threshold 80")
        self.assertRan(run("encode", "--invert", src, img))
        self.assertPixels(self.decode_pnm(img)[4], [[1 - v for v in r] for r in thresholded(grey)], "--invert")
        # A flat quarter-lightness area dithers to about three quarters ink.
        flat = [[64] * 64 for _ in range(64)]
        write_pnm(src, "pgm", flat)
        self.assertRan(run("encode", "--dither", src, img))
        rows = self.decode_pnm(img)[4]
        ink = sum(map(sum, rows)) / (64 * 64)
        self.assertAlmostEqual(ink, 0.75, delta=0.03)
        self.assertTrue(any(0 in row for row in rows), "dithering leaves some paper")

    def test_resolution_from_phys_or_dpi(self):
        src = self.path("r.png")
        write_png(src, 8, 2, 0, 8, [[0] * 8, [255] * 8], phys=11811)  # 300 dpi
        img = self.path("r.img")
        for options, dpi in (((), 299), (("--dpi", "72"), 72)):
            self.assertRan(run("encode", *options, src, img))
            info = json.loads(run("info", "--json", img).stdout)[0]
            self.assertEqual((info["xResolution"], info["yResolution"]), (dpi, dpi))
        write_png(src, 8, 2, 0, 8, [[0] * 8, [255] * 8])
        self.assertRan(run("encode", src, img))
        self.assertEqual(json.loads(run("info", "--json", img).stdout)[0]["xResolution"], 150)

    def test_differing_resolutions_are_warned_of(self):
        # 150 x 68 dpi, as a real file's round trip left it: the file holds
        # one resolution, the horizontal one, and says so.
        src = self.path("r.png")
        write_png(src, 8, 2, 0, 8, [[0] * 8, [255] * 8], phys=(5906, 2677))
        img = self.path("r.img")
        warned = run("encode", src, img)
        self.assertRan(warned)
        self.assertEqual(warned.stderr.decode(),
                         "imgconv: %s: its resolution is 150 x 68 dpi, but an IMG file holds one for both; "
                         "%s records 150 dpi (--dpi N records another)\n" % (src, img))
        info = json.loads(run("info", "--json", img).stdout)[0]
        self.assertEqual((info["xResolution"], info["yResolution"]), (150, 150))
        # Given --dpi, or alike both ways, there is nothing to warn of.
        self.assertEqual(run("encode", "--dpi", "68", src, img).stderr, b"")
        write_png(src, 8, 2, 0, 8, [[0] * 8, [255] * 8], phys=(2677, 2677))
        self.assertEqual(run("encode", src, img).stderr, b"")

    def test_output_name_ends_in_img_unless_forced(self):
        src = self.path("grad.pgm")
        write_pnm(src, "pgm", test_picture())
        img = self.path("grad.img")
        self.assertRan(run("encode", src, img))
        for name, options in (("GRAD.IMG", ()), ("grad.Img", ()), ("grad.png", ("--force",)),
                              ("grad", ("--force",))):
            with self.subTest(name=name):
                out = self.path(name)
                result = run("encode", *options, src, out)
                self.assertRan(result)
                self.assertEqual(read(out), read(img))
        refused = run("encode", src, self.path("other.png"))
        self.assertRan(refused, 2)
        self.assertIn(b"--force", refused.stderr)
        self.assertFalse(os.path.exists(self.path("other.png")))

    def test_too_large_for_an_img_file(self):
        src = self.path("wide.pbm")
        with open(src, "wb") as f:
            f.write(b"P4\n70000 1\n" + bytes(8750))
        img = self.path("wide.img")
        result = run("encode", src, img)
        self.assertRan(result, 1)
        self.assertIn("70000 x 1 pixels is too large for an IMG file", result.stderr.decode())
        self.assertFalse(os.path.exists(img))


# ---- depths ---------------------------------------------------------------------

def img_planes_and_palette(path):
    """The planes word of an IMG file's header and its XIMG palette as
    (r, g, b) of 0 to 255, or None for a header without one."""
    data = read(path)
    header_words, planes = struct.unpack(">HH", data[2:6])
    if header_words < 11 or data[16:20] != b"XIMG":
        return planes, None
    count = (header_words - 11) // 3
    values = struct.unpack(">%dH" % (3 * count), data[22:22 + 6 * count])
    return planes, [tuple(int(v * 255 / 1000 + 0.5) for v in values[3 * i:3 * i + 3]) for i in range(count)]


def over_paper(pixel):
    """An RGBA pixel's colour laid over white paper, as every host lays it."""
    r, g, b, a = pixel
    return tuple((c * a + 255 * (255 - a) + 127) // 255 for c in (r, g, b))


RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)


def colour_rows(colours, width=16, height=4):
    """Rows of `width` x `height` pixels that use every one of `colours`."""
    return [[colours[(x * 7 + y * 3) % len(colours)] for x in range(width)] for y in range(height)]


class Depths(TempDirTest):
    """encode --depth: auto writes the smallest depth that holds the
    picture without loss, the explicit depths write that depth, and a
    depth too small for the colours is refused."""

    def png_of(self, name, rows):
        """An RGB PNG (RGBA when a pixel has four samples) of `rows`."""
        path = self.path(name + ".png")
        alpha = len(rows[0][0]) == 4
        write_png(path, len(rows[0]), len(rows), 6 if alpha else 2, 8, [[c for p in row for c in p] for row in rows])
        return path

    def assertEncodes(self, src, options, planes, palette, pixels):
        """encode writes `planes` planes with `palette` (None: a header
        without one; entries past it black; true colour has none to check)
        and decodes to `pixels`."""
        img = self.path("out.img")
        self.assertRan(run("encode", *options, src, img))
        have_planes, have_palette = img_planes_and_palette(img)
        self.assertEqual(have_planes, planes, "the planes word")
        if planes == 24:
            pass
        elif palette is None:
            self.assertIsNone(have_palette, "a header without a palette")
        else:
            self.assertIsNotNone(have_palette, "an XIMG palette")
            self.assertEqual(have_palette[:len(palette)], palette)
            self.assertTrue(all(c == BLACK for c in have_palette[len(palette):]), "the entries past it black")
        self.assertPixels(self.decode_pnm(img, "--to", "ppm")[4], pixels, os.path.basename(src))

    def test_auto_writes_the_smallest_depth_that_holds_the_picture(self):
        rng = random.Random(3)
        bits = [[rng.randrange(2) for _ in range(21)] for _ in range(5)]
        ink = [[BLACK if v else WHITE for v in row] for row in bits]
        pbm = self.path("ink.pbm")
        write_pnm(pbm, "pbm", bits)
        grey1 = self.path("grey1.png")
        write_png(grey1, 21, 5, 0, 1, [draw_samples.pack_bits([1 - v for v in row]) for row in bits])
        ramp = self.path("ramp.png")
        write_png(ramp, 16, 16, 0, 8, [[y * 16 + x for x in range(16)] for y in range(16)])
        three_greys = [[(0, 100, 255)[(x + y) % 3] for x in range(16)] for y in range(4)]
        greys = self.path("greys.png")
        write_png(greys, 16, 4, 0, 8, three_greys)
        ten = [RED, GREEN, BLUE, WHITE, BLACK, (255, 255, 0), (0, 255, 255), (255, 0, 255), (128, 128, 128), (9, 0, 0)]
        many = [(i % 256, i // 256 * 60, 7) for i in range(300)]
        translucent = [(0, 0, 0, 255), (9, 99, 9, 0)]
        # A palette picture keeps its palette in its order, up to the
        # highest index it uses; tRNS lays an entry over paper.
        entries = [(10, 20, 30), (200, 100, 0), (0, 0, 0), (1, 2, 3), (4, 5, 6)]
        palette_png = self.path("palette.png")
        write_png(palette_png, 16, 4, 3, 8, [[(x + y) % 3 for x in range(16)] for y in range(4)], entries)
        clear_png = self.path("clear.png")
        write_png(clear_png, 16, 4, 3, 8, [[(x // 2 + y) % 2 for x in range(16)] for y in range(4)], [RED, GREEN],
                  trns=bytes([0]))
        # Interlaced, as RGB (-force) and with the palette pnmtopng chooses.
        ppm = self.path("five.ppm")
        write_pnm(ppm, "ppm", colour_rows(ten[:5], 33, 9))
        interlaced = {}
        for kind, options in (("rgb", ["-force"]), ("palette", [])):
            interlaced[kind] = self.path("interlaced-%s.png" % kind)
            with open(interlaced[kind], "wb") as f:
                run_child(["pnmtopng", "-interlace", *options, ppm], stdout=f, check=True, stderr=subprocess.DEVNULL)
        plte = png_chunks(interlaced["palette"])["PLTE"]
        chosen = [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)]
        cases = [
            ("black and white PBM", pbm, 1, None, ink),
            ("1-bit grey PNG", grey1, 1, None, ink),
            ("256 greys: the identity ramp", ramp, 8, [(i, i, i) for i in range(256)],
             [[(y * 16 + x,) * 3 for x in range(16)] for y in range(16)]),
            ("three greys, lightest first", greys, 2, [WHITE, (100, 100, 100), BLACK],
             [[(g, g, g) for g in row] for row in three_greys]),
            ("two colours, lightest first", self.png_of("two", colour_rows([BLUE, RED])), 1, [RED, BLUE],
             colour_rows([BLUE, RED])),
            ("ten colours", self.png_of("ten", colour_rows(ten)), 4,
             [WHITE, (255, 255, 0), (0, 255, 255), GREEN, (128, 128, 128), (255, 0, 255), RED, BLUE, (9, 0, 0), BLACK],
             colour_rows(ten)),
            ("300 colours", self.png_of("many", colour_rows(many, 300, 2)), 24, None, colour_rows(many, 300, 2)),
            ("black on transparency: white paper", self.png_of("alpha", colour_rows(translucent)), 1, None,
             colour_rows([over_paper(p) for p in translucent])),
            ("palette PNG", palette_png, 2, entries[:3], [[entries[(x + y) % 3] for x in range(16)] for y in range(4)]),
            ("palette PNG with tRNS", clear_png, 1, [WHITE, GREEN],
             [[(WHITE, GREEN)[(x // 2 + y) % 2] for x in range(16)] for y in range(4)]),
            ("interlaced PNG", interlaced["rgb"], 4, [WHITE, GREEN, RED, BLUE, BLACK], colour_rows(ten[:5], 33, 9)),
            ("interlaced palette PNG", interlaced["palette"], 4, chosen, colour_rows(ten[:5], 33, 9)),
        ]
        for name, src, planes, palette, pixels in cases:
            for options in ((), ("--depth", "auto")):
                with self.subTest(picture=name, options=options):
                    self.assertEncodes(src, options, planes, palette, pixels)

    def test_each_explicit_depth(self):
        rows = colour_rows([RED, GREEN, WHITE])
        src = self.png_of("three", rows)
        for depth in (2, 4, 8):
            with self.subTest(depth=depth):
                self.assertEncodes(src, ("--depth", str(depth)), depth, [WHITE, GREEN, RED], rows)
        with self.subTest(depth=24):
            self.assertEncodes(src, ("--depth", "24"), 24, None, rows)
        # 1 is the ink rule: red (grey 76) is ink, green (150) and white paper.
        ink = [[BLACK if p == RED else WHITE for p in row] for row in rows]
        for args in (["encode", "--depth", "1"], ["encode", "--threshold", "50"], ["--exact", "encode"]):
            with self.subTest(args=args):
                img = self.path("ink.img")
                self.assertRan(run_child([IMGCONV, *args, src, img]))
                self.assertEqual(img_planes_and_palette(img), (1, None))
                self.assertPixels(self.decode_pnm(img, "--to", "ppm")[4], ink, " ".join(args))
        # A palette picture whose indices the depth holds keeps them; one
        # whose indices it does not, but whose colours it does, is counted.
        entries = [(10, 20, 30), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0), (200, 100, 0)]
        palette_png = self.path("palette.png")
        write_png(palette_png, 16, 4, 3, 8, [[(0, 5)[(x + y) % 2] for x in range(16)] for y in range(4)], entries)
        pixels = [[entries[(0, 5)[(x + y) % 2]] for x in range(16)] for y in range(4)]
        self.assertEncodes(palette_png, ("--depth", "8"), 8, entries, pixels)
        self.assertEncodes(palette_png, ("--depth", "2"), 2, [(200, 100, 0), (10, 20, 30)], pixels)

    def test_refusals(self):
        photo = self.png_of("photo", colour_rows([(i, 255 - i, i // 2) for i in range(256)] + [(1, 1, 1)], 257, 1))
        five = self.png_of("five", colour_rows([RED, GREEN, BLUE, WHITE, BLACK]))
        cases = [
            (("encode", "--depth", "4", photo), 1,
             ["%s: the picture has more than 256 colours, more than --depth 4 holds (16)" % photo,
              "pngquant", "pnmquant", "--depth 24", "--depth 1 --dither"]),
            (("encode", "--depth", "2", five), 1, ["%s: the picture has 5 colours, more than --depth 2 holds (4)" % five]),
            (("encode", "--depth", "3", five), 2, ["--depth takes auto, 1, 2, 4, 8 or 24, not '3'"]),
            (("encode", "--depth", "8", "--dither", five), 2, ["go with --depth 1, not --depth 8"]),
            (("encode", "--invert", "--depth", "auto", five), 2, ["go with --depth 1, not --depth auto"]),
            (("--exact", "encode", "--depth", "8", five), 2, ["--depth 8 needs the complete module, "
                                                               "libimgfilter-complete.so"]),
            (("--exact", "encode", "--depth", "auto", five), 2, ["--depth auto needs the complete module"]),
        ]
        out = self.path("kept.img")
        for args, status, words in cases:
            with self.subTest(args=args):
                with open(out, "wb") as f:
                    f.write(b"the old file")
                result = run_child([IMGCONV, *args, out])
                self.assertRan(result, status)
                for word in words:
                    self.assertIn(word, result.stderr.decode())
                self.assertEqual(read(out), b"the old file", "the output is left as it was")
        help_text = run("encode", "--help").stdout.decode()
        for word in ("--depth", "pngquant", "pnmquant"):
            self.assertIn(word, help_text)


# ---- failures -------------------------------------------------------------------

class Failures(TempDirTest):
    def truncated_copy(self):
        with open(sample("bullseye-1plane.img"), "rb") as f:
            data = f.read()
        # Cut inside the codes of line 41 (index 40), after 40 whole lines.
        pos, lines = 16, 0
        while lines < 40:
            pos = skip_line(data, pos, 16)
            lines += 1
        path = self.path("cut.img")
        with open(path, "wb") as f:
            f.write(data[:pos + 1])
        return path

    def test_messages_and_exit_codes(self):
        not_img = self.path("notes.img")
        with open(not_img, "w") as f:
            f.write("these are not the pixels you are looking for\n")
        short = self.path("short.img")
        with open(short, "wb") as f:
            f.write(draw_samples.header(1, 8, 1))
        cut = self.truncated_copy()
        missing = self.path("missing.img")
        cases = [
            (("info", missing), 1, "cannot open %s: No such file or directory" % missing),
            (("decode", missing, self.path("o.png")), 1, "cannot open %s: No such file or directory" % missing),
            (("info", not_img), 1, "%s: not an IMG file" % not_img),
            (("info", short), 1, "%s: not an IMG file (fewer than the 20 bytes of a header)" % short),
            (("decode", not_img, self.path("o.png")), 1, "%s: not an IMG file" % not_img),
            (("decode", cut, self.path("o.png")), 1, "%s: truncated: ends in line 41 of 96" % cut),
            (("decode", self.dir, self.path("o.png")), 1, "cannot read %s: Is a directory" % self.dir),
            (("decode", sample("bullseye-1plane.img"), self.path("nowhere/o.png")), 1,
             "cannot create %s: No such file or directory" % self.path("nowhere/o.png")),
            (("encode", sample("bullseye-1plane.img"), self.path("o.img")), 1,
             "%s: not a PNG, PBM, PGM, PPM or PAM file" % sample("bullseye-1plane.img")),
            (("encode", "grad.png", "x.png"), 2,
             "encode writes an IMG file, and x.png does not end in .img (--force writes it under that name)"),
            (("encode", "grad.png", "x.img.bak"), 2, "x.img.bak does not end in .img"),
            (("encode", "grad.png", "x.img/y"), 2, "x.img/y does not end in .img"),
            (("decode", sample("bullseye-1plane.img"), self.path("o.xyz")), 1, "cannot tell the kind of"),
            ((), 2, "no command given"),
            (("convert", "a"), 2, "unknown command 'convert'"),
            (("decode", "a.img", "b.png", "c.png"), 2, "decode takes [IN [OUT]], or -o DIR"),
            (("encode", "a.png"), 2, "encode takes IN OUT, or -o DIR"),
            (("encode", "--threshold", "101", "a.png", "b.img"), 2, "--threshold takes a whole number from 0 to 100"),
            (("info", "--dither", "a.img"), 2, "unknown option --dither for info"),
            (("info", "--module", self.path("libnone.so"), "a.img"), 1, "cannot load the filter module"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertRan(result, code)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, "one message per failure: %r" % lines)
                self.assertTrue(lines[0].startswith("imgconv: ") and message in lines[0],
                                "have %r, want %r" % (lines[0], message))

    def test_help(self):
        for args in (("--help",), ("decode", "--help"), ("encode", "-h"), ("info", "--help")):
            result = run(*args)
            self.assertRan(result)
            self.assertIn(b"usage:", result.stdout)
        general = run("--help").stdout
        self.assertEqual(run("help").stdout, general)
        for command in ("info", "decode", "encode"):
            with self.subTest(command=command):
                asked = run("help", command)
                self.assertRan(asked)
                self.assertTrue(asked.stdout.startswith(b"usage: imgconv " + command.encode()), asked.stdout)
                self.assertEqual(asked.stdout, run(command, "--help").stdout)
                self.assertEqual(asked.stdout, run("--help", command).stdout)
        for args, message in ((("help", "convert"), "unknown command 'convert'"),
                              (("help", "info", "decode"), "help takes one command at most")):
            wrong = run(*args)
            self.assertRan(wrong, 2)
            self.assertIn(message, wrong.stderr.decode())

    def test_version(self):
        want = b"imgconv %s\n" % os.environ["IMGCONV_VERSION"].encode()
        for args in (("--version",), ("-V",), ("info", "--version")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertRan(result)
                self.assertEqual((result.stdout, result.stderr), (want, b""))

    def test_permission_denied(self):
        if os.geteuid() == 0:
            self.skipTest("root may write into any folder")
        locked = self.path("locked")
        os.mkdir(locked, 0o500)
        result = run("decode", sample("bullseye-1plane.img"), os.path.join(locked, "o.png"))
        self.assertRan(result, 1)
        self.assertIn("cannot create %s: Permission denied" % os.path.join(locked, "o.png"), result.stderr.decode())

    def test_failed_conversion_leaves_no_partial_file_and_keeps_the_old_one(self):
        cut = self.truncated_copy()
        before = read(cut)
        old = self.path("old.png")
        with open(old, "wb") as f:
            f.write(b"the previous picture")
        for out in (old, self.path("new.png"), self.path("new.pbm")):
            self.assertRan(run("decode", cut, out), 1)
        bad_png = self.path("bad.png")
        write_png(bad_png, 8, 4, 0, 8, [[0] * 8] * 4)
        with open(bad_png, "r+b") as f:
            f.truncate(os.path.getsize(bad_png) - 20)  # the end of IDAT is lost
        self.assertRan(run("encode", bad_png, self.path("new.img")), 1)
        self.assertEqual(read(old), b"the previous picture")
        self.assertEqual(read(cut), before, "the input is never touched")
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.png", "cut.img", "old.png"])

    def test_a_save_the_module_refuses_is_named_and_leaves_no_file(self):
        stub = build_module(self, self.path("librefusing.so"), REFUSING_MODULE)
        src = self.path("grad.pgm")
        write_pnm(src, "pgm", test_picture(8, 2))
        out = self.path("o.img")
        result = run("--module", stub, "encode", src, out)
        self.assertRan(result, 1)
        self.assertEqual(result.stderr.decode(), "imgconv: %s: the filter module refused to write a picture of "
                         "8 x 2 pixels (an IMG file holds 0 to 65535 a side)\n" % out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["grad.pgm", "librefusing.so"])

    def test_output_that_is_the_input_is_refused(self):
        src = self.path("same.png")
        write_png(src, 8, 1, 0, 8, [[0] * 8])
        before = read(src)
        result = run("encode", "--force", src, src)  # --force: past the check of its name
        self.assertRan(result, 1)
        self.assertIn("it is the input file", result.stderr.decode())
        self.assertEqual(read(src), before)


class StandardStreams(TempDirTest):
    """- as an input or an output, decode without IN or OUT, the PNM kind
    that the picture picks, and kinds imgconv does not read named."""

    def test_encode_writes_the_img_file_to_standard_output(self):
        pgm = self.path("grad.pgm")
        write_pnm(pgm, "pgm", test_picture())
        for depth in ("auto", "1"):
            with self.subTest(depth=depth):
                named = self.path("named-%s.img" % depth)
                self.assertRan(run("encode", "--depth", depth, pgm, named))
                for args, options in ((("encode", "--depth", depth, pgm, "-"), {}),
                                      (("encode", "--depth", depth, "-", "-"), {"input": read(pgm)})):
                    streamed = run(*args, **options)
                    self.assertRan(streamed)
                    self.assertEqual(streamed.stdout, read(named), args)
        self.assertEqual(sorted(os.listdir(self.dir)), ["grad.pgm", "named-1.img", "named-auto.img"])

    def test_megabytes_into_a_slow_pipe_arrive_whole(self):
        # A 24-bit picture of 1200 x 1000 (3.6 MB of PPM, several of the
        # blocks a second thread writes) into a pipe whose reader starts
        # late, and into a file: the same bytes, the right length.
        rows = [[((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256) for x in range(1200)] for y in range(1000)]
        ppm = self.path("big.ppm")
        write_pnm(ppm, "ppm", rows)
        img = self.path("big.img")
        self.assertRan(run("encode", "--depth", "24", ppm, img))
        out = self.path("out.ppm")
        self.assertRan(run("decode", img, out))
        self.assertEqual(read(out), read(ppm))
        piped = self.path("piped.ppm")
        done = run_child(["sh", "-c", '"$0" -q decode "$1" - | (sleep 0.3; cat) > "$2"', IMGCONV, img, piped])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(piped), read(ppm))

    def test_pnm_is_the_kind_the_picture_picks(self):
        # sample: the netpbm kind that holds it
        cases = {"bullseye-1plane.img": b"P4", "greys-8plane.img": b"P5", "colours-4plane-ximg.img": b"P6"}
        for name, magic in cases.items():
            with self.subTest(sample=name):
                img = sample(name)
                out = self.path(name + ".pnm")
                self.assertRan(run("decode", img, out))
                want = read(out)
                self.assertEqual(want[:2], magic)
                for args in (("decode", img, "-"), ("decode", img), ("decode", "--to", "pnm", img, "/dev/stdout")):
                    with self.subTest(args=args[1:]):
                        written = run(*args)
                        self.assertRan(written)
                        self.assertEqual(written.stdout, want)
        # A kind of its own stays that kind, whatever the picture.
        grey = self.path("bullseye.pgm")
        self.assertRan(run("decode", sample("bullseye-1plane.img"), grey))
        self.assertEqual(read(grey)[:2], b"P5")

    def test_decode_without_input_reads_standard_input(self):
        img = sample("greys-8plane.img")
        want = run("decode", img, "-").stdout
        with open(img, "rb") as stdin:
            self.assertEqual(run("decode", stdin=stdin).stdout, want)
        png = self.path("in.png")
        self.assertRan(run("decode", "-", png, input=read(img)))
        folder = self.path("out")
        self.assertRan(run("decode", "-o", folder, input=read(img)))
        self.assertEqual(read(os.path.join(folder, "standard-input.png")), read(png))
        leader, follower = os.openpty()
        try:
            refused = run("decode", stdin=follower)
        finally:
            os.close(leader)
            os.close(follower)
        self.assertRan(refused, 2)
        self.assertIn("standard input is a terminal", refused.stderr.decode())

    def test_kinds_not_supported_are_named(self):
        jpeg = self.path("photo.jpg")
        with open(jpeg, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(64))
        gif_named_img = self.path("anim.img")
        with open(gif_named_img, "wb") as f:
            f.write(b"GIF89a" + bytes(64))
        png_named_jpg = self.path("really-a-png.jpg")
        write_png(png_named_jpg, 8, 2, 0, 8, [[0] * 8, [255] * 8])
        bullseye = sample("bullseye-1plane.img")
        outputs = ".png, .pbm, .pgm, .ppm, .pnm or .pam"
        cases = [
            (("decode", bullseye, self.path("o.jpg")), "o.jpg: JPEG is not supported; decode writes " + outputs),
            (("decode", bullseye, self.path("o.JPEG")), "JPEG is not supported"),
            (("decode", bullseye, self.path("o.gif")), "GIF is not supported"),
            (("decode", bullseye, self.path("o.tiff")), "TIFF is not supported"),
            (("decode", bullseye, self.path("o.bmp")), "BMP is not supported"),
            (("decode", bullseye, self.path("o.webp")), "WebP is not supported"),
            (("decode", jpeg, self.path("o.png")), "photo.jpg: JPEG is not supported; the input must be an IMG file"),
            (("info", gif_named_img), "anim.img: GIF is not supported; the input must be an IMG file"),
            (("encode", jpeg, self.path("o.img")),
             "photo.jpg: JPEG is not supported; encode reads PNG, PBM, PGM, PPM or PAM"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertRan(result, 1)
                self.assertIn(message, result.stderr.decode())
        # A file is read by what it holds, whatever its name says.
        self.assertRan(run("encode", png_named_jpg, self.path("o.img")))
        self.assertRan(run("decode", "--to", "png", bullseye, self.path("o.gif")))
        self.assertEqual(read(self.path("o.gif"))[:4], b"\x89PNG")


def skip_line(data, pos, length, pattern_length=1):
    """The position after one coded line of `length` decoded bytes."""
    n = 0
    while n < length:
        v = data[pos]
        if v == 0:
            k = data[pos + 1]
            pos += 4 if k == 0 else 2 + pattern_length
            n += k * pattern_length
        elif v == 0x80:
            k = data[pos + 1]
            pos += 2 + k
            n += k
        else:
            pos += 1
            n += v & 0x7F
    return pos


# ---- several files at once --------------------------------------------------

class Batch(TempDirTest):
    def test_decode_and_encode_into_a_folder_in_parallel(self):
        inputs = []
        for i in range(12):
            name = Samples.NAMES[i % 3]
            copy = self.path("in%02d-%s" % (i, name))
            shutil.copy(sample(name), copy)
            inputs.append(copy)
        broken = self.path("broken.img")
        with open(broken, "wb") as f:
            f.write(b"no header here, only words")
        out = self.path("out")
        os.mkdir(out)
        result = run("decode", "-j", "4", "-o", out, *inputs, broken)
        self.assertRan(result, 1)
        self.assertEqual(result.stderr.decode().splitlines(), ["imgconv: %s: not an IMG file" % broken,
                                                               "imgconv: 1 of 13 files failed"])
        produced = sorted(os.listdir(out))
        self.assertEqual(produced, sorted(os.path.basename(p)[:-4] + ".png" for p in inputs))
        for i, p in enumerate(inputs):
            self.assertPixels(png_pixels(os.path.join(out, produced[i]))[4],
                              png_pixels_of_sample(self, p), p)
        imgs = self.path("imgs")
        os.mkdir(imgs)
        pngs = [os.path.join(out, n) for n in produced]
        self.assertRan(run("encode", "-j", "4", "-o", imgs, *pngs))
        self.assertEqual(sorted(os.listdir(imgs)), [n[:-4] + ".img" for n in produced])
        self.assertRan(run("decode", "--to", "pgm", "-o", out, pngs[0].replace(".png", ".img").replace(out, imgs)))
        self.assertTrue(os.path.exists(pngs[0][:-4] + ".pgm"))

    def test_output_folder_is_made_or_refused_before_any_work(self):
        inputs = [sample("bullseye-1plane.img"), sample("greys-8plane.img")]
        made = self.path("new/deeper/out")
        self.assertRan(run("decode", "-o", made + "/", *inputs))
        self.assertEqual(sorted(os.listdir(made)), ["bullseye-1plane.png", "greys-8plane.png"])
        self.assertRan(run("encode", "-o", self.path("imgs"), os.path.join(made, "greys-8plane.png")))
        self.assertEqual(os.listdir(self.path("imgs")), ["greys-8plane.img"])
        blocker = self.path("a-file")
        open(blocker, "w").close()
        result = run("decode", "-o", os.path.join(blocker, "out"), *inputs)
        self.assertRan(result, 1)
        self.assertEqual(result.stderr.decode(), "imgconv: cannot make the folder %s: Not a directory\n" % blocker)

    def test_two_inputs_with_one_output_name_are_refused(self):
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        for d in "ab":
            shutil.copy(sample("bullseye-1plane.img"), self.path(d + "/x.img"))
        result = run("decode", "-o", self.dir, self.path("a/x.img"), self.path("b/x.img"))
        self.assertRan(result, 2)
        self.assertIn("would both be written to", result.stderr.decode())


def png_pixels_of_sample(test, img):
    out = os.path.join(test.dir, "reference.png")
    test.assertRan(run("decode", img, out))
    return png_pixels(out)[4]


# ---- agreement with netpbm and FFmpeg ---------------------------------------

def gemtopnm(img):
    return parse_pnm(run_child(["gemtopnm", img], check=True).stdout)[4]


def ffmpeg_rgb(img, width, height):
    data = run_child(["ffmpeg", "-v", "error", "-nostdin", "-i", img, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                     check=True).stdout
    assert len(data) == width * height * 3, "ffmpeg gave %d bytes" % len(data)
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


class Peers(TempDirTest):
    """Only files where the three agree on meaning: widths that are
    multiples of 8, planes coded one after another, no line-repeat records.
    A peer's colours differ from the module's, so each peer's colour for
    every index is learnt from a calibration file with one stripe per index
    (in the module's bit order), and must be a different colour per index."""

    def write(self, name, rows, planes, pattern_length=1):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(draw_samples.img_file(rows, planes, pattern_length=pattern_length))
        return path

    def imgconv_indices(self, img, planes):
        _, w, h, _, rows = self.decode_pnm(img, "--to", "ppm")
        if planes == 4:
            table = {c: i for i, c in enumerate(FOUR_PLANE_COLOURS)}
        else:
            table = {(eight_plane_grey(i),) * 3: i for i in range(256)}
        return [[table[p] for p in row] for row in rows]

    def calibrated(self, decode, planes):
        count = 1 << planes
        stripes = [[i for i in range(count) for _ in range(8)] for _ in range(2)]
        img = self.write("calibration-%d.img" % planes, stripes, planes)
        rows = decode(img, count * 8, 2)
        colours = [rows[0][i * 8] for i in range(count)]
        self.assertEqual(len(set(colours)), count, "the peer shows every index in its own colour")
        return {c: i for i, c in enumerate(colours)}

    def files(self, planes):
        rng = random.Random(planes)
        made = [self.write("sample-%d.img" % planes, {1: draw_samples.bullseye, 4: draw_samples.colours,
                                                      8: draw_samples.greys}[planes](), planes)]
        for i, (w, h) in enumerate(((8, 4), (64, 17), (136, 9))):
            made.append(self.write("random-%d-%d.img" % (planes, i), random_indices(rng, planes, w, h), planes))
        made.append(self.write("pattern2-%d.img" % planes, random_indices(rng, planes, 48, 6), planes, pattern_length=2))
        return made

    def encoded_files(self):
        grey = test_picture()
        pgm = self.path("picture.pgm")
        write_pnm(pgm, "pgm", grey)
        made = []
        for options in ((), ("--dither",), ("--invert",)):
            img = self.path("encoded%d.img" % len(made))
            self.assertRan(run("encode", *options, pgm, img))
            made.append(img)
        return made

    def test_one_plane_against_gemtopnm_and_ffmpeg(self):
        for img in self.files(1) + self.encoded_files():
            with self.subTest(file=os.path.basename(img)):
                ours = self.decode_pnm(img)[4]
                self.assertPixels(gemtopnm(img), ours, "gemtopnm")
                h, w = len(ours), len(ours[0])
                theirs = [[1 if p == (0, 0, 0) else 0 for p in row] for row in ffmpeg_rgb(img, w, h)]
                self.assertPixels(theirs, ours, "peer")

    def test_four_planes_against_gemtopnm_and_ffmpeg(self):
        peers = {"gemtopnm": lambda img, w, h: gemtopnm(img), "ffmpeg": ffmpeg_rgb}
        for peer, decode in peers.items():
            table = self.calibrated(decode, 4)
            for img in self.files(4):
                with self.subTest(peer=peer, file=os.path.basename(img)):
                    ours = self.imgconv_indices(img, 4)
                    theirs = [[table[p] for p in row] for row in decode(img, len(ours[0]), len(ours))]
                    self.assertPixels(theirs, ours, "peer")

    def test_eight_planes_against_ffmpeg(self):
        table = self.calibrated(ffmpeg_rgb, 8)
        for img in self.files(8):
            with self.subTest(file=os.path.basename(img)):
                ours = self.imgconv_indices(img, 8)
                theirs = [[table[p] for p in row] for row in ffmpeg_rgb(img, len(ours[0]), len(ours))]
                self.assertPixels(theirs, ours, "peer")


DEARK = os.environ.get("IMGCONV_DEARK") or shutil.which("deark")


class SamplePeers(TempDirTest):
    """colours-4plane-ximg.img is drawn as the format's writers lay out
    4 planes, with netpbm's 16 colours in its palette: imgconv's default
    module, gemtopnm, FFmpeg and Deark show it alike, as draw_samples.py
    draws it. (colours-4plane-exact.img is the exact module's; Samples.)"""

    def test_every_reader_shows_the_ximg_sample_as_drawn(self):
        img = sample("colours-4plane-ximg.img")
        want = [[tuple(85 * level for level in draw_samples.FOUR_PLANE_LEVELS[v]) for v in row]
                for row in draw_samples.colours()]
        h, w = len(want), len(want[0])
        kind, _, _, maxval, rows = self.decode_pnm(img)
        self.assertEqual((kind, maxval), ("P6", 255))
        self.assertPixels(rows, want, "imgconv")
        _, _, _, maxval, rows = parse_pnm(run_child(["gemtopnm", img], check=True).stdout)
        self.assertPixels([[tuple(c * 255 // maxval for c in p) for p in row] for row in rows], want, "gemtopnm")
        self.assertPixels(ffmpeg_rgb(img, w, h), want, "ffmpeg")
        with self.subTest(peer="deark"):
            if DEARK is None:
                self.skipTest("Deark is not installed (IMGCONV_DEARK names it)")
            run_child([DEARK, "-q", "-m", "gemraster", "-od", self.dir, "-o", "deark", img], check=True)
            pnm, _, _, maxval, rows = png_pixels(self.path("deark.000.png"))
            self.assertPixels(as_rgb(pnm, maxval, rows), want, "deark")


# ---- the header variants and the two modules ----------------------------------

def variant(name):
    return os.path.join(VARIANTS, name + ".img")


def variant_picture(name):
    """The picture the complete module gives for a fixture: its PPM's
    width, height and rows of (r, g, b)."""
    _, w, h, _, rows = parse_pnm(read(os.path.join(VARIANTS, name + ".ppm")))
    return w, h, rows


def variant_names():
    names = sorted(n[:-4] for n in os.listdir(VARIANTS) if n.endswith(".img"))
    assert len(names) >= 30, "the fixtures are missing from " + VARIANTS
    return names


def module_beside_imgconv(name):
    return os.path.join(os.path.dirname(os.path.abspath(IMGCONV)), name)


def as_rgb(pnm, maxval, rows):
    if pnm == "P4":  # 1 is black
        rows, maxval = [[1 - v for v in row] for row in rows], 1
    return [[normalise(p, maxval) for p in row] for row in rows]


class VariantFiles(TempDirTest):
    """IMG files the tests derive from the fixtures."""

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def patched(self, fixture, offset, data, name):
        """A copy of a fixture with `data` written at `offset`."""
        content = bytearray(read(variant(fixture)))
        content[offset:offset + len(data)] = data
        return self.write(name, content)

    def extended_header(self):
        """plain-1plane with a 10-word header: two words that say nothing."""
        content = bytearray(read(variant("plain-1plane")))
        content[2:4] = struct.pack(">H", 10)
        return self.write("extended.img", content[:16] + bytes(4) + content[16:])

    def packed_four_planes(self, width=13):
        """4 planes laid out as the exact module reads them: the planes of a
        line end to end, `width` bits each, plane 0 the index's top bit."""
        rows = random_indices(random.Random(3), 4, width, 5)
        data = bytearray(draw_samples.header(4, width, len(rows)))
        for row in rows:
            bits = [(v >> (3 - plane)) & 1 for plane in range(4) for v in row]
            data += draw_samples.encode_bytes(draw_samples.pack_bits(bits))
        return self.write("packed-4plane.img", data)

    def run_across_plane_rows(self):
        """8 planes, 8 pixels, every line coded as a single run of 8 bytes:
        a line to the exact module, a plane row and a cut run to the
        complete module."""
        return self.write("across-rows.img", draw_samples.header(8, 8, 4) + b"\x88" * 4)


class Variants(VariantFiles):
    """Every fixture through imgconv's default, the complete module."""

    def test_every_fixture_decodes_to_its_picture_as_ppm_and_png(self):
        for name in variant_names():
            with self.subTest(fixture=name):
                w, h, want = variant_picture(name)
                out = self.path(name + ".ppm")
                result = run("decode", variant(name), out)
                if w == 0 or h == 0:
                    self.assertRan(result, 1)
                    self.assertIn("the image has no pixels (%d x %d)" % (w, h), result.stderr.decode())
                    continue
                self.assertRan(result)
                self.assertEqual(read(out), read(os.path.join(VARIANTS, name + ".ppm")))
                png = self.path(name + ".png")
                self.assertRan(run("decode", variant(name), png))
                pnm, _, _, maxval, rows = png_pixels(png)
                self.assertPixels(as_rgb(pnm, maxval, rows), want, name + ".png")

    def test_true_colour_gives_rgb_png_pam_and_ppm(self):
        depths = json.loads(run("info", "--json", *[variant(n) for n in variant_names()]).stdout)
        self.assertEqual(len(depths), len(variant_names()), "info reads every fixture")
        names = [n for n, record in zip(variant_names(), depths) if record["bitsPerPixel"] == 24]
        self.assertGreaterEqual(len(names), 7, names)
        for name in names:
            with self.subTest(fixture=name):
                _, _, want = variant_picture(name)
                png = self.path(name + ".png")
                self.assertRan(run("decode", variant(name), png))
                chunks = png_chunks(png)
                self.assertEqual(tuple(chunks["IHDR"][8:10]), (8, 2), "8-bit RGB")
                self.assertNotIn("PLTE", chunks)
                pam = self.path(name + ".pam")
                self.assertRan(run("decode", variant(name), pam))
                kind, _, _, _, rows = parse_pnm(read(pam))
                self.assertEqual(kind, "RGB")
                self.assertPixels(rows, want, name + ".pam")
                kind, _, _, _, rows = self.decode_pnm(variant(name))
                self.assertEqual(kind, "P6")
                self.assertPixels(rows, want, name + " on standard output")
                pgm = self.path(name + ".pgm")
                self.assertRan(run("decode", variant(name), pgm))
                self.assertPixels(parse_pnm(read(pgm))[4], [[luma(p) for p in row] for row in want], name + ".pgm")
                refused = run("decode", variant(name), self.path(name + ".pbm"))
                self.assertRan(refused, 1)
                self.assertIn("PBM holds only black and white, and this image is true colour", refused.stderr.decode())

    def test_png_palette_and_standard_output_kind_follow_the_colours(self):
        # (PNG bit depth, colour type, palette entries, PNM kind on standard output)
        cases = {
            "plain-1plane": (1, 0, None, "P4"),
            "ximg-1plane": (1, 3, 2, "P6"),    # the file's palette is not black and white
            "planes-2": (4, 3, 4, "P6"),       # 4-bit lines, 4 colours
            "planes-3": (4, 3, 8, "P6"),
            "planes-4": (4, 3, 16, "P6"),
            "planes-5": (8, 0, None, "P5"),    # 32 greys
            "planes-8": (8, 0, None, "P5"),
            "ximg-8plane": (8, 3, 256, "P6"),
            "truecolour-24": (8, 2, None, "P6"),
        }
        for name, (depth, colour_type, entries, kind) in cases.items():
            with self.subTest(fixture=name):
                png = self.path(name + ".png")
                self.assertRan(run("decode", variant(name), png))
                chunks = png_chunks(png)
                self.assertEqual(tuple(chunks["IHDR"][8:10]), (depth, colour_type))
                self.assertEqual(len(chunks["PLTE"]) // 3 if "PLTE" in chunks else None, entries)
                self.assertEqual(self.decode_pnm(variant(name))[0], kind)

    def test_info_names_the_header_planes_palette_and_features(self):
        # name: (header, words, planes, file palette, bits per pixel, replication
        # records, runs past their row, the text after the module's report)
        cases = {
            "plain-1plane": ("plain", 8, 1, False, 1, 0, 0, "plain 8-word header, 1 plane, standard palette"),
            "nineword-1plane": ("9-word", 9, 1, False, 1, 0, 0, "9-word header, 1 plane, standard palette"),
            "planes-7": ("plain", 8, 7, False, 8, 0, 0, "plain 8-word header, 7 planes, standard palette"),
            "ximg-4plane": ("XIMG", 59, 4, True, 4, 0, 0, "59-word XIMG header, 4 planes, palette in the file"),
            "ximg-4plane-short": ("XIMG", 58, 4, False, 4, 0, 0, "58-word XIMG header, 4 planes, standard palette"),
            "ximg-2plane-model1": ("XIMG", 23, 2, False, 4, 0, 0,
                                   "23-word XIMG header, 2 planes, standard palette"),
            "sttt-2plane-ste": ("STTT", 15, 2, True, 4, 0, 0, "15-word STTT header, 2 planes, palette in the file"),
            "hyperpaint-4plane": ("HyperPaint", 25, 4, True, 4, 0, 0,
                                  "25-word HyperPaint header, 4 planes, palette in the file"),
            "timg-15": ("TIMG", 13, 15, False, 24, 0, 0, "13-word TIMG header, 15 planes, true colour"),
            "timg-stream": ("TIMG", 11, 15, False, 24, 2, 0,
                            "11-word TIMG header, 15 planes, true colour, 2 vertical replication records"),
            "truecolour-32": ("XIMG", 11, 32, False, 24, 0, 0, "11-word XIMG header, 32 planes, true colour"),
            "nineword-bgr24": ("9-word", 9, 24, False, 24, 0, 0,
                               "9-word true-colour header, 24 planes, true colour"),
            "vr-1plane": ("plain", 8, 1, False, 1, 6, 0,
                          "plain 8-word header, 1 plane, standard palette, 6 vertical replication records"),
            "vr-truecolour": ("XIMG", 11, 24, False, 24, 1, 0,
                              "11-word XIMG header, 24 planes, true colour, 1 vertical replication record"),
            "overrun-2plane": ("plain", 8, 2, False, 4, 0, 6,
                               "plain 8-word header, 2 planes, standard palette, 6 runs past the end of their row"),
            "overrun-pattern3": ("plain", 8, 1, False, 1, 0, 2,
                                 "plain 8-word header, 1 plane, standard palette, 2 runs past the end of their row"),
        }
        extended = self.extended_header()
        files = [variant(n) for n in cases] + [extended]
        cases[extended] = ("extended", 10, 1, False, 1, 0, 0, "10-word extended header, 1 plane, standard palette")
        text = run("info", *files)
        self.assertRan(text)
        records = json.loads(run("info", "--json", *files).stdout)
        for line, record, (name, want) in zip(text.stdout.decode().splitlines(), records, cases.items()):
            with self.subTest(file=name):
                header, words, planes, palette, bpp, records_, runs, words_text = want
                self.assertTrue(line.endswith(" dpi; " + words_text), line)
                self.assertEqual({k: record[k] for k in ("header", "headerWords", "planes", "filePalette", "bitsPerPixel",
                                                         "verticalReplicationRecords", "runsPastTheirRow", "ungroupedLines",
                                                         "endsInLine")},
                                 {"header": header, "headerWords": words, "planes": planes, "filePalette": palette,
                                  "bitsPerPixel": bpp, "verticalReplicationRecords": records_, "runsPastTheirRow": runs,
                                  "ungroupedLines": False, "endsInLine": None})

    def test_a_truncated_file_ends_in_the_same_line_for_info_and_decode(self):
        # vr-1plane without the last 3 bytes: its sixth coded line is cut,
        # after 3 + 1 + 2 + 2 + 1 delivered lines.
        data = read(variant("vr-1plane"))
        cut = self.write("cut.img", data[:-3])
        info = run("info", cut)
        self.assertRan(info)
        self.assertTrue(info.stdout.decode().rstrip().endswith("; truncated: ends in line 10 of 12"), info.stdout)
        self.assertEqual(json.loads(run("info", "--json", cut).stdout)[0]["endsInLine"], 10)
        result = run("decode", cut, self.path("cut.png"))
        self.assertRan(result, 1)
        self.assertEqual(result.stderr.decode(), "imgconv: %s: truncated: ends in line 10 of 12\n" % cut)
        # Truncated for every reader: the exact module's failure is not put
        # down to the replication.
        result = run("--exact", "decode", cut, self.path("cut.png"))
        self.assertRan(result, 1)
        self.assertRegex(result.stderr.decode(), r"^imgconv: %s: truncated: ends in line \d+ of 12\n$" % re.escape(cut))

    def test_true_colour_lines_without_the_grouping_read_whole(self):
        # 24-plane lines of 5 pixels coded unpadded, 15 bytes each: read in
        # 16-pixel groups the file would end in line 1; read as coded,
        # every line ends with the file. info and decode agree.
        pixels = bytes((7 + 13 * i) % 256 for i in range(2 * 15))
        header = struct.pack(">8H4sH", 1, 11, 24, 1, 85, 85, 5, 2, b"XIMG", 0)
        data = header + b"".join(b"\x80\x0f" + pixels[15 * y:15 * y + 15] for y in range(2))
        path = self.write("ungrouped.img", data)
        info = run("info", path)
        self.assertRan(info)
        self.assertTrue(info.stdout.decode().rstrip().endswith("true colour, lines not padded to 16 pixels"),
                        info.stdout)
        record = json.loads(run("info", "--json", path).stdout)[0]
        self.assertEqual((record["ungroupedLines"], record["endsInLine"]), (True, None))
        self.assertRan(run("decode", path, self.path("ungrouped.ppm")))
        self.assertEqual(read(self.path("ungrouped.ppm")), b"P6\n5 2\n255\n" + pixels)

    def test_info_and_decode_agree_where_a_cut_file_ends(self):
        # imgconv's own scan of the codes and the complete module find the
        # end of a file in the same line: cut in replicated lines, in plane
        # rows, in runs past their row, in a stream, in a header.
        for name in ("vr-1plane", "vr-3plane", "overrun-2plane", "timg-stream", "nineword-bgr24"):
            data = read(variant(name))
            for length in range(16, len(data), max(1, len(data) // 60)):
                with self.subTest(fixture=name, length=length):
                    cut = self.write("cut.img", data[:length])
                    decoded = run("decode", cut, self.path("cut.ppm"))
                    self.assertRan(decoded, 1)
                    record = json.loads(run("info", "--json", cut).stdout)[0]
                    self.assertEqual(decoded.stderr.decode(), "imgconv: %s: truncated: ends in line %d of %d\n"
                                     % (cut, record["endsInLine"], record["height"]))

    def test_default_module_is_the_complete_one(self):
        complete = module_beside_imgconv("libimgfilter-complete.so")
        exact = module_beside_imgconv("libimgfilter.so")
        for name in ("planes-4", "ximg-1plane", "vr-1plane"):
            with self.subTest(fixture=name):
                default = run("decode", variant(name), "-")
                self.assertRan(default)
                self.assertEqual(default.stdout, run("--module", complete, "decode", variant(name), "-").stdout)
        # The two modules show the 4-plane sample in their own colours.
        four = sample("colours-4plane-exact.img")
        self.assertNotEqual(run("decode", four, "-").stdout, run("--exact", "decode", four, "-").stdout)
        self.assertEqual(run("--exact", "decode", four, "-").stdout,
                         run("--exact", "--module", exact, "decode", four, "-").stdout)
        # One plane: the complete module's own palette is white paper and
        # black ink, so --module-palette changes nothing.
        ink = draw_samples.bullseye()
        for options in ((), ("--module-palette",)):
            self.assertPixels(self.decode_pnm(sample("bullseye-1plane.img"), *options)[4], ink, " ".join(options))
        self.assertPixels(self.decode_pnm(sample("bullseye-1plane.img"), "--exact", "--module-palette")[4],
                          [[1 - v for v in row] for row in ink], "the exact module's palette")
        # A 16-byte file: a whole header to the complete module, too short
        # for the exact one.
        self.assertRan(run("info", variant("short-16")))
        self.assertIn("fewer than the 20 bytes", run("--exact", "info", variant("short-16")).stderr.decode())
        short = self.write("short.img", read(variant("short-16"))[:15])
        self.assertIn("not an IMG file (fewer than the 16 bytes of a header)", run("info", short).stderr.decode())


class InfoReport(TempDirTest):
    def test_json_names_the_bitmap_size_and_lists_the_files_that_fail(self):
        missing = self.path("missing.img")
        not_img = self.path("notes.img")
        with open(not_img, "w") as f:
            f.write("these are not the pixels you are looking for\n")
        greys = sample("greys-8plane.img")
        result = run("info", "--json", greys, missing, not_img)
        self.assertRan(result, 1)
        records = json.loads(result.stdout)
        self.assertEqual([r["file"] for r in records], [greys, missing, not_img])
        self.assertEqual((records[0]["bitmapBytes"], records[0]["sizeInBytes"]), (128 * 64, 128 * 64))
        self.assertNotIn("error", records[0])
        self.assertEqual(records[1:], [
            {"file": missing, "error": "cannot open %s: No such file or directory" % missing},
            {"file": not_img, "error": "%s: not an IMG file" % not_img},
        ])
        # standard error says the same, a line a failure
        self.assertEqual(result.stderr.decode().splitlines(), ["imgconv: " + r["error"] for r in records[1:]])
        self.assertIn(", bitmap of 8192 bytes, ", run("info", greys).stdout.decode())


# ---- files that end part-way, and pixel sizes ------------------------------

def ppm_rows(test, *args, code=0):
    """The rows of (r, g, b) that decode ... --to ppm - writes; asserts it
    ran with exit status `code`."""
    result = run("decode", "--to", "ppm", *args, "-")
    test.assertRan(result, code)
    _, w, h, _, rows = parse_pnm(result.stdout)
    return w, h, rows


def with_pixel_size(data, across, down):
    """An IMG file's bytes with header words 4 and 5 (micrometres) replaced."""
    return data[:8] + struct.pack(">2H", across, down) + data[12:]


WHITE = (255, 255, 255)


class Partial(TempDirTest):
    """decode --partial writes a file that ends or is damaged part-way with
    the lines it holds and paper below, says so and exits with 3."""

    def cut(self, source, keep):
        data = read(source)
        path = self.path("cut-" + os.path.basename(source))
        with open(path, "wb") as f:
            f.write(data[:keep(len(data))])
        return path

    def test_cut_files_give_their_lines_then_white(self):
        sources = sorted(sample(n) for n in os.listdir(SAMPLES) if n.endswith(".img"))
        sources += [variant(n) for n in ("planes-4", "vr-1plane", "truecolour-24", "planes-8")]
        for source in sources:
            cut = self.cut(source, lambda size: size * 2 // 3)
            with self.subTest(file=os.path.basename(source)):
                refused = run("decode", cut, self.path("refused.png"))
                self.assertRan(refused, 1)
                self.assertFalse(os.path.exists(self.path("refused.png")))
                found = re.fullmatch(r"imgconv: (.*): truncated: ends in line (\d+) of (\d+)\n",
                                     refused.stderr.decode())
                self.assertIsNotNone(found, refused.stderr)
                line, height = int(found.group(2)), int(found.group(3))
                self.assertGreater(line, 1)
                for kind in ("png", "ppm"):
                    out = self.path("partial." + kind)
                    result = run("decode", "--partial", cut, out)
                    self.assertRan(result, 3)
                    self.assertEqual(result.stderr.decode(),
                                     "imgconv: %s: truncated: ends in line %d of %d; lines %d to %d "
                                     "written white\n" % (cut, line, height, line, height))
                w, h, whole = ppm_rows(self, source)
                _, _, partial = ppm_rows(self, "--partial", cut, code=3)
                self.assertPixels(partial, whole[:line - 1] + [[WHITE] * w] * (h - line + 1), "partial")
                kind, _, _, maxval, png_rows = png_pixels(self.path("partial.png"))
                self.assertPixels(as_rgb(kind, maxval, png_rows), partial, "partial PNG")

    def test_a_file_that_ends_in_its_first_line_is_not_written(self):
        path = self.path("cut-in-line-1.img")  # a literal of 2 bytes of which 1 is there
        with open(path, "wb") as f:
            f.write(struct.pack(">8H", 1, 8, 1, 2, 85, 85, 16, 4) + b"\x80\x02\xff")
        out = self.path("out.png")
        result = run("decode", "--partial", path, out)
        self.assertRan(result, 1)
        self.assertEqual(result.stderr.decode(), "imgconv: %s: truncated: ends in line 1 of 4\n" % path)
        self.assertFalse(os.path.exists(out))

    def test_damaged_line_for_the_exact_module(self):
        # Line 2's literal runs past its one-byte row: the exact module
        # stops there; the complete module reads the whole file.
        path = self.path("damaged.img")
        with open(path, "wb") as f:
            f.write(struct.pack(">8H", 1, 8, 1, 2, 85, 85, 8, 4) + b"\x80\x01\xf0" + b"\x80\x05abcde"
                    + b"\x80\x01\x0f" * 2)
        result = run("--exact", "decode", "--partial", path, self.path("out.pbm"))
        self.assertRan(result, 3)
        self.assertEqual(result.stderr.decode(),
                         "imgconv: %s: has a run that reaches past its line, which the exact module "
                         "refuses; lines 2 to 4 written white\n" % path)
        _, w, h, _, rows = parse_pnm(read(self.path("out.pbm")))
        self.assertEqual(rows, [[1, 1, 1, 1, 0, 0, 0, 0]] + [[0] * 8] * 3)
        self.assertRan(run("decode", "--partial", path, self.path("whole.pbm")))

    def test_paper_is_the_lightest_colour_where_the_palette_has_no_white(self):
        # A 1-plane XIMG file of grey paper (index 0) and dark blue ink.
        path = self.path("greyish.img")
        with open(path, "wb") as f:
            f.write(struct.pack(">8H", 1, 17, 1, 2, 85, 85, 16, 4) + b"XIMG" + struct.pack(">H", 0)
                    + struct.pack(">6H", 800, 800, 800, 0, 0, 400) + b"\x80\x02\xff\xff")
        self.assertRan(run("decode", "--partial", path, self.path("out.ppm")), 3)
        _, _, _, _, rows = parse_pnm(read(self.path("out.ppm")))
        paper = (204, 204, 204)
        self.assertNotEqual(rows[0][0], paper)
        self.assertEqual(rows[1:], [[paper] * 16] * 3)

    def test_batch_status_is_3_unless_a_file_failed(self):
        cut = self.cut(sample("greys-8plane.img"), lambda size: size // 2)
        whole = sample("bullseye-1plane.img")
        result = run("decode", "--partial", "-o", self.path("out"), whole, cut)
        self.assertRan(result, 3)
        self.assertTrue(os.path.exists(self.path("out/cut-greys-8plane.png")))
        missing = self.path("missing.img")
        self.assertRan(run("decode", "--partial", "-o", self.path("out"), whole, cut, missing), 1)
        self.assertRan(run("decode", "-o", self.path("out2"), whole, cut), 1)
        self.assertFalse(os.path.exists(self.path("out2/cut-greys-8plane.png")))


class PixelSizes(TempDirTest):
    """A pixel size that is no resolution (0, or a side more than 8 times
    the other) gives no pHYs and info says so; --square-pixels repeats the
    lines or columns of pixels about twice as tall or as wide."""

    def sized(self, source, across, down, name=None):
        path = self.path(name or "%s-%dx%d.img" % (os.path.basename(source)[:-4], across, down))
        with open(path, "wb") as f:
            f.write(with_pixel_size(read(source), across, down))
        return path

    def test_implausible_sizes_record_no_resolution(self):
        source = sample("bullseye-1plane.img")
        for across, down, recorded in ((0, 0, False), (0, 4, False), (4, 0, False), (85, 700, False),
                                       (701, 85, False), (85, 680, True), (85, 85, True),
                                       (169, 372, True)):
            path = self.sized(source, across, down)
            with self.subTest(size=(across, down)):
                out = self.path("out.png")
                self.assertRan(run("decode", path, out))
                self.assertEqual("pHYs" in png_chunks(out), recorded)
                text = run("info", path).stdout.decode()
                info = json.loads(run("info", "--json", path).stdout)[0]
                self.assertEqual(info["resolutionRecorded"], recorded)
                if recorded:
                    self.assertIn(", %d x %d dpi;" % (info["xResolution"], info["yResolution"]), text)
                else:
                    self.assertIn(", resolution not recorded (pixels of %d x %d micrometres);"
                                  % (across, down), text)

    def test_square_pixels_repeats_lines_or_columns(self):
        # About twice is 7/4 to 9/4; pHYs is then the same both ways.
        grey = sample("greys-8plane.img")
        cases = [  # (across, down), what is repeated
            ((169, 372), "lines"), ((85, 170), "lines"), ((100, 175), "lines"), ((100, 225), "lines"),
            ((100, 174), None), ((100, 226), None), ((85, 85), None), ((0, 170), None),
            ((372, 169), "columns"), ((170, 85), "columns"),
        ]
        for (across, down), repeated in cases:
            path = self.sized(grey, across, down)
            with self.subTest(size=(across, down)):
                w, h, rows = ppm_rows(self, path)
                sw, sh, squared = ppm_rows(self, "--square-pixels", path)
                if repeated == "lines":
                    want = [row for row in rows for _ in (0, 1)]
                elif repeated == "columns":
                    want = [[p for p in row for _ in (0, 1)] for row in rows]
                else:
                    want = rows
                self.assertPixels(squared, want, "squared")
                out = self.path("square.png")
                self.assertRan(run("decode", "--square-pixels", path, out))
                if repeated:
                    x, y, unit = struct.unpack(">IIB", png_chunks(out)["pHYs"])
                    self.assertEqual((x, unit), (y, 1))

    def test_square_columns_at_every_depth(self):
        # Lines of 1, 4, 8 and 24 bits, widths not a multiple of 8, widened
        # pixel by pixel.
        for name in ("plain-1plane", "ximg-4plane", "ximg-8plane", "truecolour-24"):
            path = self.sized(variant(name), 170, 85)
            with self.subTest(file=name):
                _, _, rows = ppm_rows(self, path)
                _, _, squared = ppm_rows(self, "--square-pixels", path)
                self.assertPixels(squared, [[p for p in row for _ in (0, 1)] for row in rows], "widened")

    def test_square_pixels_and_partial_repeat_the_white_lines_too(self):
        data = with_pixel_size(read(sample("greys-8plane.img")), 85, 170)
        cut = self.path("cut-tall.img")
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        result = run("decode", "--partial", "--square-pixels", "--to", "ppm", cut, "-")
        self.assertRan(result, 3)
        line, height = map(int, re.search(r"ends in line (\d+) of (\d+)", result.stderr.decode()).groups())
        _, w, h, _, rows = parse_pnm(result.stdout)
        self.assertEqual(h, 2 * height)
        self.assertEqual(rows[2 * (line - 1):], [[WHITE] * w] * (2 * (height - line + 1)))
        self.assertEqual(rows[0], rows[1])


class ExactModule(VariantFiles):
    """--exact: what the exact module does not read, named."""

    def test_failures_name_the_feature_the_exact_module_does_not_read(self):
        out = self.path("out.png")
        version2 = self.patched("plain-1plane", 0, b"\x00\x02", "version2.img")
        bgr_1plane = self.patched("nineword-bgr24", 4, b"\x00\x01", "bgr-1plane.img")
        cases = [
            (("decode", variant("vr-1plane"), out), "uses vertical replication, which the exact module does not expand"),
            (("decode", variant("overrun-pattern3"), out), "has a run that reaches past its line, which the exact module refuses"),
            (("decode", variant("planes-4"), out),
             "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits"),
            (("decode", bgr_1plane, out), "has a 9-word header that makes it true colour, which the exact module does not read"),
            (("info", variant("ximg-4plane")), "has a 59-word XIMG header, which the exact module does not read"),
            (("info", variant("truecolour-24")), "has an 11-word XIMG header, which the exact module does not read"),
            (("decode", variant("sttt-4plane"), out), "has a 27-word STTT header, which the exact module does not read"),
            (("info", variant("hyperpaint-2plane-ste")), "has a 13-word HyperPaint header, which the exact module does not read"),
            (("info", variant("timg-15")), "has a 13-word TIMG header, which the exact module does not read"),
            (("info", self.extended_header()), "has a 10-word extended header, which the exact module does not read"),
            (("decode", variant("planes-2"), out), "has 2 planes; the exact module reads 1, 4 or 8"),
            (("info", variant("planes-7")), "has 7 planes; the exact module reads 1, 4 or 8"),
            (("info", version2), "has version 2; the exact module reads version 1"),
            (("info", variant("short-17")), "not an IMG file (fewer than the 20 bytes of a header)"),
        ]
        for args, message in cases:
            with self.subTest(args=args[:2]):
                result = run("--exact", *args)
                self.assertRan(result, 1)
                self.assertEqual(result.stderr.decode(), "imgconv: %s: %s\n" % (args[1], message))
                self.assertFalse(os.path.exists(out))
                self.assertRan(run(*args))  # the complete module reads it
                if os.path.exists(out):
                    os.remove(out)
        not_img = self.write("notes.img", b"these are not the pixels you are looking for\n")
        self.assertEqual(run("--exact", "info", not_img).stderr.decode(), "imgconv: %s: not an IMG file\n" % not_img)

    def test_info_names_what_the_exact_module_reads_otherwise(self):
        packed = self.packed_four_planes()
        across = self.run_across_plane_rows()
        cases = [
            (packed, "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits"),
            (across, "has a run that reaches past its plane row, which the exact module carries into the next row"),
        ]
        for path, note in cases:
            with self.subTest(file=os.path.basename(path)):
                text = run("--exact", "info", path)
                self.assertRan(text)
                self.assertTrue(text.stdout.decode().rstrip().endswith(" dpi; " + note), text.stdout)
                record = json.loads(run("--exact", "info", "--json", path).stdout)[0]
                self.assertEqual(record["exactModuleGaps"], [note])
                decoded = run("--exact", "decode", path, self.path("out.ppm"))  # read, in its own way
                self.assertRan(decoded)
                self.assertEqual(decoded.stderr, b"")
        # The complete module reads the exact module's packed layout as
        # padded plane rows: not the same picture, but no failure named.
        self.assertNotEqual(run("decode", packed, "-").stdout, run("--exact", "decode", packed, "-").stdout)

    def test_options_of_every_command_before_or_after_it(self):
        path = variant("planes-4")
        before = run("--exact", "-q", "info", path)
        after = run("info", path, "--exact", "--quiet")
        self.assertRan(before)
        self.assertIn(b"the exact module packs their bits", before.stdout)
        self.assertEqual((before.stdout, before.stderr), (after.stdout, after.stderr))
        out = self.path("out")
        os.mkdir(out)
        self.assertRan(run("-j", "2", "--module", module_beside_imgconv("libimgfilter-complete.so"),
                           "decode", "-o", out, variant("planes-2"), variant("planes-3")))
        self.assertEqual(sorted(os.listdir(out)), ["planes-2.png", "planes-3.png"])
        self.assertIn(b"usage: imgconv decode", run("--help", "decode").stdout)
        wrong = run("--to", "png", "decode", path, "-")
        self.assertRan(wrong, 2)
        self.assertEqual(wrong.stderr, b"imgconv: unknown option --to before the command (imgconv --help lists them)\n")


# How FFmpeg's GEM decoder (a black box) shows the fixtures it reads, and
# what of each the tests compare:
#   "colours"    the same colours: the file's palette, or true colour
#   "structure"  its own colours, one for each of the module's and no more
#   "hardware"   the palette's hardware words as FFmpeg shows them: a 3-bit
#                component n as n * 32, and a 4-bit one without its low bit
# over how many lines (None: all of them), and the colours FFmpeg shows
# otherwise: it takes an XIMG component above 1000 as it stands, where the
# module counts it as 1000 (65535 gives (65535 * 255 + 500) // 1000, modulo
# 256, 71).
FFMPEG_SHOWS = {
    "plain-1plane": ("structure", None, {}),
    "trailing-bytes": ("structure", None, {}),
    "short-17": ("structure", None, {}),
    "short-19": ("structure", None, {}),
    "pattern-2": ("structure", None, {}),
    "pattern-3": ("structure", None, {}),
    "planes-2": ("structure", None, {}),
    "planes-3": ("structure", None, {}),
    "planes-4": ("structure", None, {}),
    "planes-8": ("structure", None, {}),
    "extended-8plane": ("structure", None, {}),  # FFmpeg: the greys of 8-plane files
    "ximg-1plane": ("colours", None, {}),
    "ximg-2plane": ("colours", None, {(255, 255, 64): (255, 71, 64)}),
    "ximg-4plane": ("colours", None, {(255, 73, 0): (71, 73, 0)}),
    "ximg-8plane": ("colours", None, {}),
    # FFmpeg takes the palette whatever the colour model, and from a header
    # one word short of it, where the module shows its standard colours.
    "ximg-2plane-model1": ("structure", None, {}),
    "ximg-4plane-short": ("structure", None, {}),
    "sttt-4plane": ("hardware", None, {}),
    "hyperpaint-4plane": ("hardware", None, {}),
    "hyperpaint-2plane-ste": ("hardware", None, {}),
    "truecolour-24": ("colours", None, {}),
    "timg-15": ("colours", None, {}),
    "vr-truecolour": ("colours", None, {}),
    # FFmpeg pads these lines otherwise (16 planes to whole 8-pixel groups,
    # 32 planes not at all), so that only their first lines agree.
    "truecolour-16": ("colours", 1, {}),
    "truecolour-32": ("colours", 1, {}),
    "nineword-bgr24": ("colours", 1, {}),
    # FFmpeg takes a replication count of 0 as 256: the fourth line stands
    # to the end.
    "vr-1plane": ("structure", 4, {}),
    # FFmpeg carries a run past its row into the next line.
    "overrun-pattern3": ("structure", 1, {}),
}
# Not compared: files FFmpeg refuses ("not yet implemented": 9-word
# headers of 1 plane, 5 to 7 planes, 15 planes under a plain header, STTT
# palettes with 4-bit components; an image of no pixels), and codes it
# takes otherwise: replication records
# in a line's later plane rows, runs past a plane row or a true-colour line
# (which it carries on), and the TIMG stream (its first two lines and its
# last differ).
FFMPEG_NOT_COMPARED = {"nineword-1plane", "planes-5", "planes-6", "planes-7", "planes-15", "sttt-2plane-ste",
                       "short-16", "vr-3plane", "overrun-2plane", "overrun-truecolour", "timg-stream"}


def ffmpeg_hardware_level(level, four_bits):
    """The level FFmpeg shows for the hardware component that the module
    shows at `level`."""
    if four_bits:  # the module's level is 17 x (the 3 bits, then the fourth)
        return (level // 17 >> 1) << 5
    return ((level * 7 + 127) // 255) << 5


class VariantPeers(TempDirTest):
    def test_every_fixture_is_either_compared_or_named_as_not(self):
        self.assertEqual(sorted(set(FFMPEG_SHOWS) | FFMPEG_NOT_COMPARED), variant_names())

    def test_fixtures_against_ffmpeg(self):
        if shutil.which("ffmpeg") is None:
            self.skipTest("ffmpeg is not installed")
        for name, (how, lines, otherwise) in FFMPEG_SHOWS.items():
            with self.subTest(fixture=name):
                _, w, h, _, ours = self.decode_pnm(variant(name), "--to", "ppm")
                theirs = ffmpeg_rgb(variant(name), w, h)[:lines]
                ours = ours[:lines]
                if how == "colours":
                    self.assertPixels(theirs, [[otherwise.get(p, p) for p in row] for row in ours], "FFmpeg")
                elif how == "hardware":
                    four_bits = name.endswith("-ste")
                    want = [[tuple(ffmpeg_hardware_level(c, four_bits) for c in p) for p in row] for row in ours]
                    self.assertPixels(theirs, want, "FFmpeg")
                else:
                    pairs = {(p, q) for a, b in zip(ours, theirs) for p, q in zip(a, b)}
                    self.assertEqual(len(pairs), len({p for p, _ in pairs}), "one FFmpeg colour for each of ours")
                    self.assertEqual(len(pairs), len({q for _, q in pairs}), "one of ours for each FFmpeg colour")


# ---- streaming and progress ---------------------------------------------------

def peak_memory_kib(*args):
    """Peak resident memory of one imgconv run, in KiB."""
    code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, "
            "stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = run_child([sys.executable, "-c", code, IMGCONV, *args], check=True)
    return int(out.stdout)


class Durability(TempDirTest):
    """What a conversion asks of the disk, seen through a preloaded shim
    (sync_log.c) that logs every fsync and rename: each output reaches the
    disk before it takes its name, a batch's outputs are written out
    together and their folder once for the renames, --no-sync syncs
    nothing, and a file that cannot be written out fails alone."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sync_log.c")) as f:
            self.shim = build_module(self, self.path("sync_log.so"), f.read())
        self.log = self.path("sync.log")

    def logged(self, *args, fails=None):
        if os.path.exists(self.log):
            os.unlink(self.log)
        environment = dict(os.environ, LD_PRELOAD=self.shim, IMGCONV_SYNC_LOG=self.log)
        if fails is not None:
            environment["IMGCONV_SYNC_FAILS"] = str(fails)
        result = run(*args, env=environment)
        lines = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                lines = [line.split() for line in f.read().splitlines()]
        return result, lines

    def inputs(self, count):
        names = []
        for i in range(count):
            name = Samples.NAMES[i % 3]
            copy = self.path("in%03d-%s" % (i, name))
            shutil.copy(sample(name), copy)
            names.append(copy)
        return names

    def assertSyncedBeforeRenamed(self, lines, outputs):
        renames = {words[2]: n for n, words in enumerate(lines) if words[0] == "rename"}
        self.assertEqual(sorted(renames), sorted(outputs))
        for n, words in enumerate(lines):
            if words[0] == "rename":
                self.assertIn(["fsync", words[1]], lines[:n], "%s renamed before it was written out" % words[2])
        folders = {os.path.dirname(o) for o in outputs}
        for folder in folders:
            last = max(n for target, n in renames.items() if os.path.dirname(target) == folder)
            self.assertIn(["fsync", folder], lines[last + 1:], "the renames into %s not written out" % folder)

    def test_outputs_reach_the_disk_before_their_names(self):
        inputs = self.inputs(7)
        pngs = []
        for name in ("greys-8plane.img", "bullseye-1plane.img"):
            pngs.append(self.path(name[:-4] + ".png"))
            self.assertRan(run("decode", sample(name), pngs[-1]))
        out, imgs, one = self.path("out"), self.path("imgs"), self.path("one.png")
        cases = [(("decode", "-j", "3", "-o", out, *inputs), out),
                 (("encode", "-j", "2", "-o", imgs, *pngs), imgs),
                 (("decode", inputs[0], one), None)]
        for command, folder in cases:
            with self.subTest(command=command[:2]):
                result, lines = self.logged(*command)
                self.assertRan(result)
                outputs = [os.path.join(folder, n) for n in os.listdir(folder)] if folder else [one]
                self.assertSyncedBeforeRenamed(lines, outputs)

    def test_a_batch_writes_its_outputs_out_together_every_256_files(self):
        out = self.path("out")
        inputs = self.inputs(300)
        result, lines = self.logged("decode", "-j", "4", "-q", "-o", out, *inputs)
        self.assertRan(result)
        self.assertEqual(len(os.listdir(out)), 300)
        self.assertSyncedBeforeRenamed(lines, [os.path.join(out, n) for n in os.listdir(out)])
        self.assertEqual(lines.count(["fsync", out]), 2, "the folder synced once a settle: after 256 files and at the end")

    def test_no_sync_writes_nothing_out(self):
        out = self.path("out")
        result, lines = self.logged("--no-sync", "decode", "-o", out, *self.inputs(4))
        self.assertRan(result)
        self.assertEqual(len(os.listdir(out)), 4)
        self.assertEqual([w for w in lines if w[0] == "fsync"], [])
        self.assertEqual(len([w for w in lines if w[0] == "rename"]), 4)

    def test_a_file_that_cannot_be_written_out_fails_alone(self):
        out = self.path("out")
        os.mkdir(out)
        inputs = []
        for n, name in enumerate(("bullseye-1plane.img", "greys-8plane.img", "bullseye-1plane.img")):
            inputs.append(self.path("in%d-%s" % (n, name)))
            shutil.copy(sample(name), inputs[-1])
        # The greys picture as PPM: 128 x 64 pixels and its header.
        greys = inputs[1]
        target = os.path.join(out, os.path.basename(greys)[:-4] + ".ppm")
        with open(target, "wb") as f:
            f.write(b"the old file")
        size = len(b"P6\n128 64\n255\n") + 128 * 64 * 3
        result, _ = self.logged("decode", "--to", "ppm", "-j", "3", "-o", out, *inputs, fails=size)
        self.assertRan(result, 1)
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["imgconv: cannot write %s: Input/output error" % target, "imgconv: 1 of 3 files failed"])
        self.assertEqual(read(target), b"the old file", "a file that did not reach the disk replaced the old one")
        self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(i)[:-4] + ".ppm" for i in inputs),
                         "a temporary file was left")


class Streaming(TempDirTest):
    def tall_img(self, height, width=1024):
        # Alternating stripes (width a multiple of 1024): a few bytes of
        # codes a line.
        line_a = bytes((0x80 | 64, 64)) * (width // 1024)
        line_b = bytes((64, 0x80 | 64)) * (width // 1024)
        path = self.path("tall%dx%d.img" % (width, height))
        with open(path, "wb") as f:
            f.write(draw_samples.header(1, width, height))
            for y in range(height):
                f.write(line_a if y // 8 % 2 else line_b)
        return path

    def test_peak_memory_does_not_grow_with_height(self):
        # A PNG's rows are compressed in parts, a few at once: both heights
        # of the decode fill more parts than are held at once.
        short, tall = self.tall_img(16384, 8192), self.tall_img(32767, 8192)
        low = peak_memory_kib("decode", short, self.path("short-wide.png"))
        high = peak_memory_kib("decode", tall, self.path("tall-wide.png"))
        self.assertLess(high - low, 4096, "decoding 32767 lines took %d KiB more than 16384" % (high - low))
        short, tall = self.tall_img(64), self.tall_img(65535)
        run("decode", short, self.path("short.png"), check=True)
        run("decode", tall, self.path("tall.png"), check=True)
        low = peak_memory_kib("encode", self.path("short.png"), self.path("short.img"))
        high = peak_memory_kib("encode", self.path("tall.png"), self.path("tall.img"))
        self.assertLess(high - low, 4096, "encoding 65535 rows took %d KiB more than 64" % (high - low))
        # The writer codes the repeated stripes its own way (replicated
        # lines): the pictures are the same.
        run("decode", self.path("tall.img"), self.path("again.png"), check=True)
        self.assertEqual(png_pixels(self.path("again.png")), png_pixels(self.path("tall.png")))
        self.assertLess(len(read(self.path("tall.img"))), len(read(tall)))


def png_stream(path):
    """The PNG's header fields, its IDAT chunks' count, and the rows their
    zlib stream holds (Python's zlib checks the stream and its sum)."""
    data = read(path)
    i, idat, count = 8, b"", 0
    while i < len(data):
        length, name = struct.unpack(">I4s", data[i:i + 8])
        if name == b"IHDR":
            header = struct.unpack(">IIBB", data[i + 8:i + 18])
        elif name == b"IDAT":
            idat += data[i + 8:i + 8 + length]
            count += 1
        i += 12 + length
    return header, count, zlib.decompress(idat)


def pnm_body(data):
    """(kind, width, height, the pixel bytes) of a raw PBM, PGM or PPM."""
    maxval = rb"" if data[:2] == b"P4" else rb"\d+\s"
    match = re.match(rb"(P[456])\s+(\d+)\s+(\d+)\s+" + maxval, data)
    return match.group(1), int(match.group(2)), int(match.group(3)), data[match.end():]


def large_colour_picture(test, depth, width, height):
    """An IMG file of `depth` (4 or 8) with 4 MiB of lines or more, which
    imgconv expands to PPM on a thread apart from the decoding, and its
    PPM pixels: 61 rows of noise and runs, repeated down the picture."""
    rng = random.Random(depth)
    palette = [bytes(((i * 37) % 256, (i * 91) % 256, (i * 151) % 256)) for i in range(1 << depth)]
    rows = [b"".join(palette[i] for i in row) for row in random_indices(rng, depth, width, 61)]
    body = b"".join(rows[y % 61] for y in range(height))
    ppm = test.path("in%d.ppm" % depth)
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + body)
    img = test.path("in%d.img" % depth)
    test.assertRan(run("encode", "--depth", str(depth), ppm, img))
    return img, body


class LargePictures(TempDirTest):
    LARGE = ((4, 4000, 2100), (8, 2100, 2000))

    def test_every_line_arrives_in_order_and_a_failed_write_fails_the_run(self):
        for depth, width, height in self.LARGE:
            with self.subTest(depth=depth):
                img, body = large_colour_picture(self, depth, width, height)
                self.assertEqual(pnm_body(run("decode", "--to", "ppm", img, "-", check=True).stdout),
                                 (b"P6", width, height, body))
                with open("/dev/full", "wb") as full:
                    result = run("decode", "--to", "ppm", img, "-", stdout=full)
                self.assertRan(result, 1)
                self.assertEqual(result.stderr.decode(),
                                 "imgconv: cannot write standard output: No space left on device\n")


class PngLevels(TempDirTest):
    """decode --png-level: every level writes the picture's pixels, at
    every depth, in one zlib stream of several parts (the rows of a large
    picture are compressed in parts of about a mebibyte, on several
    threads), and the file does not depend on the number of threads."""

    # (depth, width, height): each picture's rows fill two parts or more.
    SIZES = [(1, 4000, 2300), (2, 2000, 1100), (4, 2000, 1100), (8, 1100, 1000), (24, 700, 560)]

    def picture(self, depth, width, height):
        """An IMG file of `depth`: rows that repeat shifted, with noise,
        in as many colours as the depth holds (more than 256 at 24)."""
        rng = random.Random(depth)
        colours = 4096 if depth == 24 else 1 << depth
        palette = [((i * 37) % 256, (i * 91) % 256, (i * 151) % 256) for i in range(colours)]
        if depth == 1:
            palette = [(255, 255, 255), (0, 0, 0)]
        base = [rng.randrange(colours) for _ in range(width + 64)]
        rows = []
        for y in range(height):
            shift = y % 13
            row = base[shift:shift + width]
            for _ in range(width // 50):
                row[rng.randrange(width)] = rng.randrange(colours)
            rows.append(row)
        ppm = self.path("in%d.ppm" % depth)
        write_pnm(ppm, "ppm", [[palette[i] for i in row] for row in rows])
        img = self.path("in%d.img" % depth)
        self.assertRan(run("encode", "--depth", str(depth), ppm, img))
        return img

    def test_every_level_writes_the_pictures_pixels_at_every_depth(self):
        for depth, width, height in self.SIZES:
            img = self.picture(depth, width, height)
            kind = "pbm" if depth == 1 else "ppm"
            want = pnm_body(run("decode", "--to", kind, img, "-", check=True).stdout)
            sizes = {}
            for level in ("fast", "default", "small"):
                with self.subTest(depth=depth, level=level):
                    png = self.path("out-%d-%s.png" % (depth, level))
                    self.assertRan(run("decode", "--png-level", level, img, png))
                    have = pnm_body(run_child(["pngtopnm", png], check=True).stdout)
                    self.assertEqual(have[:3], want[:3], "kind, width and height")
                    self.assertTrue(have[3] == want[3], "the pixels differ from the PNM's")
                    (w, h, bits, colour_type), parts, rows = png_stream(png)
                    row_bytes = (w * bits * (3 if colour_type == 2 else 1) + 7) // 8
                    self.assertEqual(len(rows), h * (row_bytes + 1), "the stream's bytes")
                    self.assertGreater(parts, 1, "IDAT chunks: one a part")
                    sizes[level] = os.path.getsize(png)
            if depth == 8:
                self.assertLess(sizes["small"], sizes["fast"], "small against fast, 8 planes")

    def test_the_png_is_the_same_on_one_thread_as_on_several(self):
        # A single file is compressed on the cores, each file of a batch on
        # its own thread.
        for depth, width, height in (self.SIZES[3], self.SIZES[4]):
            img = self.picture(depth, width, height)
            alone = self.path("alone.png")
            self.assertRan(run("decode", img, alone))
            shutil.copy(img, self.path("copy.img"))
            out = self.path("batch")
            self.assertRan(run("decode", "-j", "2", "-o", out, img, self.path("copy.img")))
            self.assertTrue(read(os.path.join(out, "in%d.png" % depth)) == read(alone),
                            "depth %d: the batch's PNG differs from the single file's" % depth)

    def test_a_level_it_does_not_know_is_refused(self):
        img = self.picture(1, 64, 8)
        result = run("decode", "--png-level", "9", img, self.path("out.png"))
        self.assertRan(result, 2)
        self.assertIn(b"--png-level takes fast, default or small, not '9'", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.png")))


class Progress(Streaming):
    test_peak_memory_does_not_grow_with_height = None

    def test_progress_line_on_a_terminal_only(self):
        big = self.tall_img(4096)  # 4 million pixels
        if shutil.which("script") is None:
            self.skipTest("util-linux script is needed to give imgconv a terminal")
        command = "%s decode %s %s" % (IMGCONV, big, self.path("big.png"))
        shown = run_child(["script", "-qec", command, "/dev/null"])
        self.assertRan(shown)
        self.assertIn(b"imgconv: %s: 100%%" % big.encode(), shown.stdout)
        quiet = run_child(["script", "-qec", command + " --quiet", "/dev/null"])
        self.assertRan(quiet)
        self.assertNotIn(b"%", quiet.stdout)
        piped = run("decode", big, self.path("big.png"))
        self.assertRan(piped)
        self.assertEqual(piped.stderr, b"")

    def test_a_batch_shows_one_line_of_files_done(self):
        if shutil.which("script") is None:
            self.skipTest("util-linux script is needed to give imgconv a terminal")
        # Two files large enough for a percentage of their own, among small ones.
        inputs = [self.tall_img(4096), self.tall_img(4097)]
        for i in range(10):
            inputs.append(self.path("small%d.img" % i))
            shutil.copy(sample(Samples.NAMES[i % 3]), inputs[-1])
        out = self.path("out")
        os.mkdir(out)
        command = "%s decode -j 3 -o %s %s" % (IMGCONV, out, " ".join(inputs))
        shown = run_child(["script", "-qec", command, "/dev/null"])
        self.assertRan(shown)
        self.assertEqual(len(os.listdir(out)), 12)
        # Every state drawn is the count of files; it only grows, the last
        # is all of them, and then the line is cleared.
        states = [part.decode() for part in shown.stdout.split(b"\r\x1b[K") if part]
        self.assertTrue(states, shown.stdout)
        counts = []
        for state in states:
            match = re.fullmatch(r"imgconv: (\d+) of 12 files, \d+\.\d files/s", state)
            self.assertIsNotNone(match, "a progress line of another kind: %r" % state)
            counts.append(int(match.group(1)))
        self.assertEqual(counts, sorted(counts))
        self.assertEqual(counts[-1], 12)
        self.assertTrue(shown.stdout.endswith(b"\r\x1b[K"), shown.stdout[-40:])
        piped = run("decode", "-j", "3", "-o", out, *inputs)
        self.assertRan(piped)
        self.assertEqual(piped.stderr, b"")


# ---- the manual page and the shell completion -----------------------------------

# Both as the build writes them from imgconv's tables, beside the program
# that writes them (IMGCONV_DOCUMENTS), which also prints the kinds table.
BUILT = os.path.join(os.path.dirname(os.path.abspath(IMGCONV)), "imgconv-build")
MANUAL = os.environ.get("IMGCONV_MANUAL", os.path.join(BUILT, "imgconv.1"))
COMPLETION = os.environ.get("IMGCONV_COMPLETION", os.path.join(BUILT, "imgconv.bash-completion"))
DOCUMENTS = os.environ.get("IMGCONV_DOCUMENTS", os.path.join(BUILT, "imgconv_documents"))


class Documentation(unittest.TestCase):
    MANUAL = MANUAL
    COMPLETION = COMPLETION

    def test_manual_page_renders_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        if shutil.which("man"):
            command = ["man", "--warnings", "-l", self.MANUAL]
        elif shutil.which("groff"):
            command = ["groff", "-man", "-Tutf8", "-ww", "-z", self.MANUAL]
        elif shutil.which("mandoc"):
            command = ["mandoc", "-Tlint", "-Wwarning", self.MANUAL]
        else:
            self.skipTest("neither man, groff nor mandoc is installed")
        result = run_child(command, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        if command[0] == "man":
            text = result.stdout.decode()
            for word in ("SYNOPSIS", "--force", "--version", "RGB_ALPHA", "EXIT STATUS"):
                self.assertIn(word, text)

    def test_help_and_manual_say_that_dash_is_a_standard_stream(self):
        general = run_child([IMGCONV, "--help"], check=True).stdout.decode()
        self.assertIn("An input named - is standard input, an output named - standard output.", general)
        self.assertIn("imgconv decode [options] [IN.img [OUT]]", general)
        for command in ("decode", "encode"):
            with self.subTest(command=command):
                self.assertIn("IN - ", run_child([IMGCONV, "help", command], check=True).stdout.decode())
        with open(self.MANUAL) as f:
            manual = " ".join(f.read().replace("\\-", "-").split())
        self.assertIn(".I IN.img of .BR - , or none, reads standard input.", manual)
        self.assertIn(".I IN of .B - reads standard input.", manual)

    def test_manual_page_and_help_name_the_same_options(self):
        with open(self.MANUAL) as f:
            manual = f.read().replace("\\-", "-")
        for command in ("info", "decode", "encode"):
            help_text = run_child([IMGCONV, "help", command], check=True).stdout.decode()
            for option in set(re.findall(r"(?<![\w-])--[a-z][a-z-]+", help_text)):
                with self.subTest(command=command, option=option):
                    self.assertIn(option, manual)

    def complete(self, words):
        """What the completion offers for the command line `words`, the
        last of them the word being completed."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  'complete -p imgconv >&2; _imgconv; printf "%s\\n" "${COMPREPLY[@]}"')
        result = run_child(["bash", "-c", script, "bash", self.COMPLETION, *words], cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"-F _imgconv", result.stderr)
        return sorted(filter(None, result.stdout.decode().split("\n")))

    def test_completion_offers_commands_options_and_values(self):
        if shutil.which("bash") is None:
            self.skipTest("bash is not installed")
        self.dir = tempfile.mkdtemp(prefix="imgconv-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in ("a.img", "b.IMG", "c.png", "d.pnm", "e.PAM", "f.jpg"):
            open(os.path.join(self.dir, name), "w").close()
        os.mkdir(os.path.join(self.dir, "dir"))
        cases = [
            (["imgconv", ""], ["decode", "encode", "help", "info"]),
            (["imgconv", "de"], ["decode"]),
            (["imgconv", "--exact", "-j", "2", "en"], ["encode"]),
            (["imgconv", "--ver"], ["--version"]),
            (["imgconv", "help", ""], ["decode", "encode", "info"]),
            (["imgconv", "encode", "--f"], ["--force"]),
            (["imgconv", "info", "--j"], ["--jobs", "--json"]),
            (["imgconv", "decode", "--to", "p"], ["pam", "pbm", "pgm", "png", "pnm", "ppm"]),
            (["imgconv", "decode", "-o", ""], ["dir"]),
            # the files: the inputs, then OUT, in each command's kinds
            (["imgconv", "decode", ""], ["a.img", "b.IMG", "dir"]),
            (["imgconv", "info", "a.img", ""], ["a.img", "b.IMG", "dir"]),
            (["imgconv", "decode", "--to", "png", "a.img", ""], ["c.png", "d.pnm", "dir", "e.PAM"]),
            (["imgconv", "decode", "-o", "dir", "a.img", ""], ["a.img", "b.IMG", "dir"]),
            (["imgconv", "--module", "x", "encode", ""], ["c.png", "d.pnm", "dir", "e.PAM"]),
            (["imgconv", "encode", "--depth", "4", "c.png", ""], ["a.img", "b.IMG", "dir"]),
            (["imgconv", "encode", "-o", "dir", "c.png", ""], ["c.png", "d.pnm", "dir", "e.PAM"]),
        ]
        for words, want in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(words), want)
        # Every option of the help is offered after its command.
        for command in ("info", "decode", "encode"):
            help_text = run_child([IMGCONV, "help", command], check=True).stdout.decode()
            offered = self.complete(["imgconv", command, "-"])
            for option in set(re.findall(r"(?<![\w-])--?[a-zA-Z][a-z-]*", help_text)):
                with self.subTest(command=command, option=option):
                    self.assertIn(option, offered)

    def test_help_manual_and_completion_name_the_kinds_of_the_table(self):
        """The lists of kinds and extensions that the help, the manual page,
        the completion and the parser's messages are made from the kinds
        table with are the table's: no kind left out, none added, no word
        of a template left unfilled."""
        if shutil.which("bash") is None:
            self.skipTest("bash is not installed")
        self.dir = tempfile.mkdtemp(prefix="imgconv-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        table = [line.split("\t") for line in
                 run_child([DOCUMENTS, "kinds"], check=True).stdout.decode().splitlines()]
        written = [name for name, _, _, writes, _ in table if writes == "decode-writes"]
        read_labels = [label for _, label, _, _, reads in table if reads == "encode-reads"]
        extensions = {name: exts.split(",")[0] for name, _, exts, _, _ in table}
        self.assertIn("img", extensions)
        self.assertTrue(written and read_labels, table)

        def listed(text):
            return re.split(r", | or ", " ".join(text.split()))

        general = run("--help").stdout.decode()
        decode_help = run("help", "decode").stdout.decode()
        encode_help = run("help", "encode").stdout.decode()
        with open(self.MANUAL) as f:
            manual = f.read()
        with open(self.COMPLETION) as f:
            completion = f.read()
        wrong_kind = run("decode", "--to", "gif", "a.img", "b").stderr.decode()
        # The texts' lists, each as its maker wrote it.
        cases = [
            ("general help, OUT", re.search(r"OUT: (.*), or - ", general).group(1).split(" "),
             ["." + extensions[name] for name in written]),
            ("general help, IN", listed(re.search(r"IN: (.*)", general).group(1)), read_labels),
            ("decode --help, --to", listed(re.search(r"--to KIND\s+(.*?):", decode_help, re.S).group(1)),
             written),
            ("decode --help, OUT", listed(re.search(r"picks the kind: (.*?) \(", decode_help, re.S).group(1)),
             ["." + extensions[name] for name in written]),
            ("encode --help, IN", listed(re.search(r"file from a (.*?) file:", encode_help, re.S).group(1)),
             read_labels),
            ("manual, --to", re.sub(r'"[^"]*"|:', " ", re.search(r'KIND"\n\.BR (.*)\n', manual).group(1)).split(),
             written),
            ("manual, encode", listed(re.search(r"file from a (.*?) file:", manual, re.S).group(1)),
             read_labels),
            ("completion, --to", self.complete(["imgconv", "decode", "--to", ""]), sorted(written)),
            ("--to's message", listed(re.search(r"--to takes (.*), not", wrong_kind).group(1)), written),
        ]
        for what, have, want in cases:
            with self.subTest(what):
                self.assertEqual(have, want)
        self.assertIn("must end in\n.B .%s\n" % extensions["img"], manual)
        for name, text in (("manual", manual), ("completion", completion), ("help", general + decode_help)):
            with self.subTest(unfilled=name):
                self.assertIsNone(re.search(r"@[A-Z_]+@", text))


# ---- under ThreadSanitizer ------------------------------------------------------

# ---- hostile files, special files and interrupts ------------------------------

# Every run of imgconv below stays under this much resident memory: the
# jobs' shared budget for lines and interlaced pictures (64 MiB) and the
# program itself. Measured in plain builds only (IMGCONV_MEASURE_MEMORY);
# a sanitizer's shadow memory means nothing here.
MEMORY_BOUND_KIB = 80 * 1024
MEASURE_MEMORY = bool(os.environ.get("IMGCONV_MEASURE_MEMORY"))


def run_measured(*args, env=None, umask=None):
    """(exit status, stderr text, peak resident KiB) of one imgconv run,
    the peak from the child's own resource usage."""
    def start():
        if umask is not None:
            os.umask(umask)
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen([IMGCONV, *MODULE_OPTIONS, *args], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err, env=env, preexec_fn=start,
                                 start_new_session=True)
        try:
            deadline = time.monotonic() + CHILD_TIMEOUT
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            while pid == 0:
                if time.monotonic() > deadline:
                    raise subprocess.TimeoutExpired(args, CHILD_TIMEOUT)
                time.sleep(0.01)
                pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            child.returncode = os.waitstatus_to_exitcode(status)
        finally:
            end_child(child)
        err.seek(0)
        return child.returncode, err.read().decode(), usage.ru_maxrss


def png_file(width, height, colour_type, depth, idat, interlace=0, extra=b""):
    """A PNG of the header given and `idat` as its compressed data."""
    def chunk(name, body):
        return struct.pack(">I", len(body)) + name + body + struct.pack(">I", zlib.crc32(name + body))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)) +
            extra + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def pam(width, height, depth, maxval, tupltype):
    """A PAM header of any values, however wrong."""
    return b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        width, height, depth, maxval, tupltype)


def interlaced_grey_png(width, height):
    """A whole interlaced 8-bit grey PNG of zeros."""
    starts = [(0, 8, 0, 8), (0, 8, 4, 8), (4, 8, 0, 4), (0, 4, 2, 4), (2, 4, 0, 2), (0, 2, 1, 2), (1, 2, 0, 1)]
    raw = bytearray()
    for row0, row_step, col0, col_step in starts:
        columns = max(0, (width - col0 + col_step - 1) // col_step)
        rows = max(0, (height - row0 + row_step - 1) // row_step)
        if columns:
            raw += bytes(rows * (columns + 1))
    return png_file(width, height, 0, 8, zlib.compress(bytes(raw), 9), interlace=1)


class Hostile(TempDirTest):
    """Files made to exhaust memory, special files as inputs and outputs,
    and runs stopped by a signal: each fails or succeeds with its message
    and exit status, within the memory bound, and leaves no stray file."""

    def setUp(self):
        super().setUp()
        self.tmp = self.path("tmp")  # where standard input is kept
        os.mkdir(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assertNoStrayFile(self, *expected):
        names = sorted(os.listdir(self.dir))
        self.assertEqual(names, sorted(["tmp", *expected]), "stray files")
        self.assertEqual(os.listdir(self.tmp), [], "stray copies of standard input")

    def assertWithinBound(self, peak, what):
        if MEASURE_MEMORY:
            self.assertLess(peak, MEMORY_BOUND_KIB, "%s took %d KiB" % (what, peak))

    def test_bombs_are_refused_or_read_within_the_memory_bound(self):
        tiny = zlib.compress(b"\0" * 16)
        text_bomb = zlib.compress(bytes(64 << 20), 9)
        ztxt = struct.pack(">I", len(text_bomb) + 9) + b"zTXt" + b"Comment\0\0" + text_bomb
        ztxt += struct.pack(">I", zlib.crc32(ztxt[4:]))
        cases = [
            ("wide-rgba.png", png_file(0x7FFFFFFF, 1, 6, 8, tiny), 1,
             "2147483647 x 1 pixels is too large for an IMG file"),
            ("wide-rgba16.png", png_file(0x7FFFFFFF, 0x7FFFFFFF, 6, 16, tiny), 1,
             "2147483647 x 2147483647 pixels is too large for an IMG file"),
            ("largest-rgba16.png", png_file(65535, 65535, 6, 16, tiny), 1,
             "damaged PNG file"),
            ("interlaced.png", png_file(65535, 65535, 0, 8, tiny, interlace=1), 1,
             "65535 x 65535 pixels is too large for an interlaced PNG"),
            ("text-bomb.png", png_file(8, 1, 0, 8, zlib.compress(bytes(9)), extra=ztxt), 0, ""),
            ("wide.ppm", b"P6\n2147483647 1\n65535\n" + bytes(64), 1,
             "2147483647 x 1 pixels is too large for an IMG file"),
            ("largest.ppm", b"P6\n65535 65535\n65535\n" + bytes(64), 1, "truncated: ends in row 1 of 65535"),
            # PAM headers are read a bounded line at a time and checked
            # before a row is allocated.
            ("wide.pam", pam(2147483647, 1, 4, 65535, b"RGB_ALPHA"), 1,
             "2147483647 x 1 pixels is too large for an IMG file"),
            ("largest.pam", pam(65535, 65535, 4, 65535, b"RGB_ALPHA") + bytes(64), 1,
             "truncated: ends in row 1 of 65535"),
            ("comments.pam", b"P7\n" + (b"#" * (1 << 20) + b"\n") * 16 + pam(1, 1, 1, 1, b"GRAYSCALE")[3:]
             + b"\0", 0, ""),
            ("long-line.pam", b"P7\nTUPLTYPE " + b"A" * (1 << 20) + b"\n", 1, "damaged PAM header"),
            ("endless.pam", b"P7\nWIDTH 1\n" + b"\n" * (4 << 20), 1, "damaged PAM header"),
            ("huge-field.pam", pam(12345678901, 1, 1, 255, b"GRAYSCALE"), 1,
             "damaged PAM header: WIDTH 12345678901"),
            ("no-height.pam", b"P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\0", 1,
             "damaged PAM header: WIDTH, HEIGHT, DEPTH or MAXVAL missing"),
            ("deep.pam", pam(1, 1, 5, 255, b"RGB_ALPHA") + bytes(5), 1,
             "damaged PAM header: RGB_ALPHA with DEPTH 5 and MAXVAL 255"),
            ("grey-bits.pam", pam(1, 1, 1, 255, b"BLACKANDWHITE") + bytes(1), 1,
             "damaged PAM header: BLACKANDWHITE with DEPTH 1 and MAXVAL 255"),
            ("cmyk.pam", pam(1, 1, 4, 255, b"CMYK") + bytes(4), 1,
             "PAM tuple type CMYK is none that encode reads"),
            ("maxval.pam", pam(1, 1, 1, 65536, b"GRAYSCALE") + bytes(2), 1,
             "damaged PAM header: maximum value 65536"),
            # Rows of no bytes: refused, as decode refuses an IMG file of no pixels.
            ("zero-width.pgm", read(os.path.join(REGRESSIONS, "zero-width-pgm-header-only.pgm")), 1,
             "the picture has no pixels (0 x 1)"),
            ("zero-height.pgm", b"P5\n1 0\n255\n", 1, "the picture has no pixels (1 x 0)"),
        ]
        for name, data, code, message in cases:
            with self.subTest(name=name):
                src = self.write(name, data)
                status, err, peak = run_measured("encode", src, self.path("out.img"), env=self.env)
                self.assertEqual(status, code, err)
                self.assertIn(message, err)
                self.assertWithinBound(peak, name)
                os.unlink(src)
                if code == 0:
                    os.unlink(self.path("out.img"))
                self.assertNoStrayFile()
        # An IMG file of the largest size that ends after its header.
        img = self.write("largest.img", draw_samples.header(8, 65535, 65535) + b"\x80\x01\xff")
        status, err, peak = run_measured("decode", "--max-pixels", "0", img, self.path("out.png"), env=self.env)
        self.assertEqual(status, 1, err)
        self.assertIn("truncated", err)
        self.assertWithinBound(peak, "largest.img")
        self.assertNoStrayFile("largest.img")

    def test_jobs_share_the_memory_budget(self):
        # Three interlaced pictures of 36 MiB each, held whole: the budget
        # lets one run at a time although three jobs are asked for.
        inputs = [self.write("i%d.png" % i, interlaced_grey_png(6000, 6000)) for i in range(3)]
        out = self.path("out")
        os.mkdir(out)
        status, err, peak = run_measured("encode", "-j", "3", "-o", out, *inputs, env=self.env)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(out)), ["i0.img", "i1.img", "i2.img"])
        self.assertWithinBound(peak, "three interlaced 6000 x 6000 pictures")

    def test_inputs_that_are_no_regular_file_are_refused_at_once(self):
        fifo = self.path("pipe.img")
        os.mkfifo(fifo)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        substituted = "/dev/fd/%d" % read_end  # as the shell's <(...) gives it
        cases = [
            (("decode", fifo, self.path("o.png")), "cannot read %s: a FIFO, not a regular file" % fifo),
            (("info", fifo), "cannot read %s: a FIFO, not a regular file" % fifo),
            (("encode", fifo, self.path("o.img")), "cannot read %s: a FIFO, not a regular file" % fifo),
            (("decode", substituted, self.path("o.png")), "a FIFO, not a regular file (give - to read"),
            (("info", "/dev/zero"), "cannot read /dev/zero: a device, not a regular file"),
            (("decode", self.dir, self.path("o.png")), "cannot read %s: Is a directory" % self.dir),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args, timeout=10, pass_fds=(read_end,), env=self.env)
                self.assertRan(result, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertNoStrayFile("pipe.img")

    def test_standard_input_is_read_once_into_a_file(self):
        img = read(sample("colours-4plane-exact.img"))
        self.assertRan(run("decode", sample("colours-4plane-exact.img"), self.path("want.ppm")))
        result = run("decode", "-", self.path("have.ppm"), input=img, env=self.env)
        self.assertRan(result)
        self.assertEqual(read(self.path("have.ppm")), read(self.path("want.ppm")))
        result = run("info", "-", input=img, env=self.env)
        self.assertRan(result)
        self.assertTrue(result.stdout.startswith(b"-: 128 x 64, 4 bits"), result.stdout)
        result = run("encode", "-", self.path("o.img"), input=read(self.path("want.ppm")), env=self.env)
        self.assertRan(result)
        result = run("info", "-", input=b"not a picture", env=self.env)
        self.assertRan(result, 1)
        self.assertIn("standard input: not an IMG file", result.stderr.decode())
        self.assertNoStrayFile("want.ppm", "have.ppm", "o.img")

    def test_special_outputs_are_written_as_they_are(self):
        img = sample("bullseye-1plane.img")
        self.assertRan(run("decode", img, self.path("want.png")))
        self.assertRan(run("encode", self.path("want.png"), self.path("want.img")))
        for args in (("decode", "--to", "png", img, "/dev/null"), ("encode", self.path("want.png"), "/dev/null")):
            with self.subTest(args=args):
                self.assertRan(run(*args))
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode), "/dev/null is still a device")
        # The file standard output goes to, by its /dev/stdout name.
        with open(self.path("stdout.png"), "wb") as out:
            result = run("decode", "--to", "png", img, "/dev/stdout", stdout=out)
        self.assertRan(result)
        self.assertTrue(os.path.islink("/dev/stdout"))
        self.assertEqual(read(self.path("stdout.png")), read(self.path("want.png")))
        # A symbolic link stays a link; the file it names is replaced.
        os.symlink("linked.png", self.path("link.png"))
        self.write("linked.png", b"old")
        self.assertRan(run("decode", img, self.path("link.png")))
        self.assertTrue(os.path.islink(self.path("link.png")))
        self.assertEqual(read(self.path("linked.png")), read(self.path("want.png")))
        # A folder is refused before anything is read.
        result = run("decode", img, self.tmp)
        self.assertRan(result, 1)
        self.assertIn("cannot write %s: Is a directory" % self.tmp, result.stderr.decode())
        self.assertNoStrayFile("want.png", "want.img", "stdout.png", "link.png", "linked.png")

    def test_a_fifo_waits_for_its_reader_and_gives_it_the_whole_picture(self):
        img = sample("bullseye-1plane.img")
        self.assertRan(run("decode", img, self.path("want.png")))
        self.assertRan(run("encode", self.path("want.png"), self.path("want.img")))
        for name, args, want in (("fifo", ("decode", "--to", "png", img), "want.png"),
                                 ("fifo.img", ("encode", self.path("want.png")), "want.img")):
            with self.subTest(args=args):
                fifo = self.path(name)
                os.mkfifo(fifo)
                writer = start_child(self, [IMGCONV, *MODULE_OPTIONS, *args, fifo], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
                # The reader comes after imgconv started: a writer that did not
                # wait for it would have put the picture into the pipe and ended,
                # the picture lost with the pipe, and left the reader waiting.
                try:
                    writer.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    pass
                reader = start_child(self, ["cat", fifo], stdout=subprocess.PIPE)
                self.assertEqual(reader.communicate(timeout=30)[0], read(self.path(want)))
                self.assertEqual(writer.wait(timeout=30), 0, writer.stderr.read())
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
                os.unlink(fifo)
        self.assertNoStrayFile("want.png", "want.img")

    def test_a_link_to_nothing_names_the_file_made_or_stays_as_it_was(self):
        img = sample("bullseye-1plane.img")
        self.assertRan(run("decode", img, self.path("want.png")))
        self.assertRan(run("encode", self.path("want.png"), self.path("want.img")))
        cut = self.write("cut.img", read(img)[:300])
        bad = self.write("bad.pgm", b"P5\n2 2\n255\n\0")
        os.mkdir(self.path("sub"))
        # The link, the file it names (in a folder of its own, where the
        # temporary file must go) and the file it must hold, or None when the
        # conversion fails and must leave nothing there.
        cases = [
            (("decode", img), "a.png", "sub/a.png", "want.png"),
            (("encode", self.path("want.png")), "a.img", "sub/a.img", "want.img"),
            (("decode", cut), "b.png", "sub/b.png", None),
            (("encode", bad), "b.img", "sub/b.img", None),
        ]
        for args, link, target, want in cases:
            with self.subTest(args=args):
                os.symlink(target, self.path(link))
                result = run(*args, self.path(link), env=self.env)
                self.assertRan(result, 0 if want else 1)
                self.assertEqual(os.readlink(self.path(link)), target, "the link stays as it was")
                if want:
                    self.assertEqual(read(self.path(target)), read(self.path(want)))
                else:
                    self.assertFalse(os.path.lexists(self.path(target)), "the failure left %s" % target)
        self.assertEqual(sorted(os.listdir(self.path("sub"))), ["a.img", "a.png"])
        self.assertNoStrayFile("want.png", "want.img", "cut.img", "bad.pgm", "sub", "a.png", "a.img", "b.png",
                               "b.img")

    def replicated_img(self, name, width, height, repeats):
        """An 8-plane file of white lines that each stand `repeats` times
        (00 00 FF n): a few hundred bytes a line for any number of pixels."""
        row = (width + 7) // 8
        plane_row = b"\x7f" * (row // 127) + (bytes((row % 127,)) if row % 127 else b"")
        line = bytes((0, 0, 0xFF, repeats)) + plane_row * 8
        return self.write(name, draw_samples.header(8, width, height) + line * -(-height // repeats))

    def test_a_picture_past_the_pixel_limit_is_refused_from_its_header(self):
        # 135 KB that stand for 65535 x 65535 pixels: half a minute and a
        # 4-gigapixel PNG if decoded; refused at once (the timeout says "at once").
        huge = self.replicated_img("huge.img", 65535, 65535, 255)
        small = self.replicated_img("small.img", 40, 30, 3)
        out = self.path("o.png")
        cases = [
            ((huge,), 1, "%s: 65535 x 65535 is 4294836225 pixels, more than the limit of 268435456; "
                         "raise it with --max-pixels" % huge),
            (("--max-pixels", "1199", small), 1, "%s: 40 x 30 is 1200 pixels, more than the limit of 1199; "
                                                 "raise it with --max-pixels" % small),
            (("--max-pixels", "1200", small), 0, ""),
            (("--max-pixels", "0", small), 0, ""),
            (("--max-pixels", "300000000", small), 0, ""),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run("decode", *args, out, timeout=10, env=self.env)
                self.assertRan(result, code)
                self.assertEqual(result.stderr.decode(), "imgconv: %s\n" % message if message else "")
                if code == 0:
                    self.assertEqual(png_pixels(out)[1:3], (40, 30))
                    os.unlink(out)
                self.assertNoStrayFile("huge.img", "small.img")
        for value in ("-1", "many", "", "99999999999999999999"):
            with self.subTest(value=value):
                result = run("decode", "--max-pixels", value, small, out)
                self.assertRan(result, 2)
                self.assertIn("--max-pixels takes a number of pixels", result.stderr.decode())

    def test_standard_input_is_read_only_as_far_as_the_job_needs(self):
        # Refused from the first bytes, however much follows: a file (whose
        # offset, shared with imgconv, tells how far it read) and a pipe
        # from a generator with most of its 256 MiB still to write.
        junk = self.path("junk")
        with open(junk, "wb") as f:
            f.truncate(1 << 30)  # 1 GiB of zeros, sparse
        huge = self.replicated_img("huge.img", 65535, 65535, 255)
        cases = [
            (junk, ("info", "-"), "standard input: not an IMG file"),
            (junk, ("decode", "-", self.path("o.png")), "standard input: not an IMG file"),
            (huge, ("decode", "-", self.path("o.png")), "standard input: 65535 x 65535 is 4294836225 pixels"),
        ]
        for source, args, message in cases:
            with self.subTest(source=source, args=args), open(source, "rb") as stdin:
                result = run(*args, stdin=stdin, timeout=10, env=self.env)
                self.assertRan(result, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertLessEqual(stdin.tell(), 64 << 10, "imgconv read %d bytes" % stdin.tell())
        generator = start_child(self, [sys.executable, "-c", "import sys\nfor _ in range(4096): "
                                       "sys.stdout.buffer.write(b'junk' * 16384)"], stdout=subprocess.PIPE)
        result = run("info", "-", timeout=10, stdin=generator.stdout, env=self.env)
        self.assertRan(result, 1)
        self.assertIn("standard input: not an IMG file", result.stderr.decode())
        self.assertIsNone(generator.poll(), "imgconv read the whole stream")
        # A real file through - is read as the file is: info (its codes
        # scanned as they come) and decode.
        vr = os.path.join(VARIANTS, "vr-1plane.img")
        want = json.loads(run("info", "--json", vr).stdout)[0]
        result = run("info", "--json", "-", input=read(vr), env=self.env)
        self.assertRan(result)
        self.assertEqual(json.loads(result.stdout)[0], dict(want, file="-"))
        self.assertRan(run("decode", vr, self.path("want.ppm")))
        result = run("decode", "-", self.path("have.ppm"), input=read(vr), env=self.env)
        self.assertRan(result)
        self.assertEqual(read(self.path("have.ppm")), read(self.path("want.ppm")))
        self.assertNoStrayFile("junk", "huge.img", "want.ppm", "have.ppm")

    def test_the_module_is_loaded_only_from_beside_the_program(self):
        # imgconv and the host library in a folder without modules, run from
        # a folder where a library of each module's name is planted.
        alone = self.path("alone")
        planted = self.path("planted")
        os.mkdir(alone)
        os.mkdir(planted)
        built = os.path.dirname(os.path.abspath(IMGCONV))
        shutil.copy(IMGCONV, alone)
        for name in os.listdir(built):
            if name.startswith("libimgfilter-host.so"):
                shutil.copy(os.path.join(built, name), alone)
        for name in ("libimgfilter-complete.so", "libimgfilter.so"):
            build_module(self, os.path.join(planted, name), REFUSING_MODULE)
        mark = self.path("planted-code-ran")
        env = dict(self.env, LD_LIBRARY_PATH=alone, PLANTED_MARK=mark)
        for options, name in (((), "libimgfilter-complete.so"), (("--exact",), "libimgfilter.so")):
            with self.subTest(options=options):
                result = run_child([os.path.join(alone, os.path.basename(IMGCONV)), *options, "info",
                                    sample("bullseye-1plane.img")], cwd=planted, env=env)
                self.assertRan(result, 1)
                # The message names the folders looked in: the program's first.
                self.assertTrue(result.stderr.decode().startswith(
                    "imgconv: cannot find the filter module %s in %s or %s/" % (name, alone, alone)), result.stderr)
                self.assertFalse(os.path.exists(mark), "the planted module's code ran")

    def test_modes_and_long_names(self):
        img = sample("bullseye-1plane.img")
        kept = self.write("kept.png", b"old")
        os.chmod(kept, 0o600)
        status, err, _ = run_measured("decode", img, kept, umask=0o022)
        self.assertEqual(status, 0, err)
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o600, "an overwritten file keeps its mode")
        status, err, _ = run_measured("decode", img, self.path("new.png"), umask=0o027)
        self.assertEqual(status, 0, err)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.png")).st_mode), 0o640, "a new file takes the umask")
        longest = "n" * 251 + ".png"  # 255 bytes, the longest name most file systems take
        self.assertRan(run("decode", img, self.path(longest)))
        self.assertRan(run("encode", self.path(longest), self.path("n" * 251 + ".img")))
        self.assertNoStrayFile("kept.png", "new.png", longest, "n" * 251 + ".img")

    def test_failed_writes_to_standard_output_fail_the_run(self):
        img = sample("bullseye-1plane.img")
        # Larger than stdio's buffer: its write fails while it is decoded,
        # where the small one's fails when it is flushed at its end.
        tall = self.write("tall.img", draw_samples.header(1, 1024, 4096) + bytes((0x80 | 64, 64)) * 4096)
        for args in (("info", img), ("info", "--json", img), ("decode", img, "-"), ("decode", tall, "-"),
                     ("--help",)):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    result = run(*args, stdout=full)
                self.assertRan(result, 1)
                self.assertEqual(result.stderr.decode(),
                                 "imgconv: cannot write standard output: No space left on device\n")

    def big_img(self, name, width=8192, height=65535):
        # Alternating stripes of a few bytes of codes a line, slow to write
        # as PNG: a run is still writing when it is stopped.
        per_byte = width // 8
        line_a = bytes((0x80 | 127,)) * (per_byte // 127) + bytes((0x80 | (per_byte % 127),))
        line_b = bytes((127,)) * (per_byte // 127) + bytes(((per_byte % 127),))
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(draw_samples.header(1, width, height))
            for y in range(height):
                f.write(line_a if y % 2 else line_b)
        return path

    def wait_for_temporaries(self, folder, count, child):
        for _ in range(2000):
            partial = [n for n in os.listdir(folder) if n.startswith(".imgconv-")]
            if len(partial) >= count and all(os.path.getsize(os.path.join(folder, n)) > 0 for n in partial):
                return
            self.assertIsNone(child.poll(), "the run ended before it could be stopped")
            time.sleep(0.005)
        self.fail("no partial output appeared")

    def test_a_stopped_run_leaves_no_file_and_ends_by_its_signal(self):
        inputs = [self.big_img("big%d.img" % i) for i in range(3)]
        out = self.path("out")
        os.mkdir(out)
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            # --max-pixels 0: the pictures are past the default limit.
            for args, count in ((("decode", "--max-pixels", "0", inputs[0], os.path.join(out, "one.png")), 1),
                                (("decode", "--max-pixels", "0", "-j", "3", "-o", out, *inputs), 3)):
                with self.subTest(signal=signal_number.name, jobs=count):
                    child = start_child(self, [IMGCONV, *MODULE_OPTIONS, *args], stderr=subprocess.PIPE,
                                        env=self.env)
                    self.wait_for_temporaries(out, count, child)
                    child.send_signal(signal_number)
                    child.communicate(timeout=60)
                    self.assertEqual(child.returncode, -signal_number)
                    self.assertEqual(os.listdir(out), [])
        # Standard input's copy goes too.
        child = start_child(self, [IMGCONV, *MODULE_OPTIONS, "decode", "--max-pixels", "0", "-",
                                   os.path.join(out, "o.png")],
                            stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        child.stdin.write(read(inputs[0])[:4096])
        child.stdin.flush()
        for _ in range(2000):
            if os.listdir(self.tmp):
                break
            time.sleep(0.005)
        child.send_signal(signal.SIGTERM)
        child.communicate(timeout=60)
        self.assertEqual(child.returncode, -signal.SIGTERM)
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(os.listdir(out), [])


class ParallelUnderThreadSanitizer(TempDirTest):
    """Registered only in the ThreadSanitizer build: many conversions on
    many threads, each a separate call into the module."""

    def test_parallel_decode_and_encode_raise_no_report(self):
        inputs = []
        rng = random.Random(5)
        for i in range(24):
            planes = (1, 4, 8)[i % 3]
            path = self.path("f%02d.img" % i)
            with open(path, "wb") as f:
                f.write(draw_samples.img_file(random_indices(rng, planes, 96, 40), planes))
            inputs.append(path)
        out = self.path("out")
        os.mkdir(out)
        for args in (("decode", "-j", "8", "-o", out, *inputs),
                     ("encode", "-j", "8", "-o", out, *[os.path.join(out, "f%02d.png" % i) for i in range(24)])):
            result = run(*args)
            self.assertNotIn(b"ThreadSanitizer", result.stderr)
            self.assertRan(result)
        self.assertEqual(len(os.listdir(out)), 48)

    def test_a_large_picture_expanded_beside_its_decoding_raises_no_report(self):
        for depth, width, height in LargePictures.LARGE:
            img, body = large_colour_picture(self, depth, width, height)
            result = run("decode", "--to", "ppm", img, "-")
            self.assertNotIn(b"ThreadSanitizer", result.stderr)
            self.assertRan(result)
            self.assertEqual(pnm_body(result.stdout), (b"P6", width, height, body))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
