#!/usr/bin/python3
"""The gdk-pixbuf loader as desktop programs meet it.

Everything runs against a private loaders cache (the system's loaders and
the built one) and a private MIME database built, as an installed system's
is, from the system's MIME packages and image/x-gem's, so nothing of the
machine's own setup is used or changed: gdk-pixbuf-thumbnailer makes
thumbnails, Python's GdkPixbuf (GObject introspection) opens files whole
and in chunks, saves, and fails; gio and xdg-mime name the type.
Every picture is compared with what imgconv decodes from the same file.

Run one class: pixbuf_loader_test.py Thumbnails. The environment names the
loader (PIXBUF_LOADER), gdk-pixbuf-query-loaders (PIXBUF_QUERY_LOADERS),
the system's loaders folder (PIXBUF_SYSTEM_LOADERS), the MIME package
(PIXBUF_MIME_PACKAGE), the folder of the system's MIME packages
(SYSTEM_MIME_PACKAGES), imgconv (IMGCONV) and the folders of the bundled
samples (IMG_SAMPLES) and the variant fixtures (IMG_VARIANTS).
"""
import ctypes
import faulthandler
import glob
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

WORK = tempfile.mkdtemp(prefix="pixbuf-loader-test-")
LOADER = os.environ["PIXBUF_LOADER"]
IMGCONV = os.environ["IMGCONV"]
SAMPLES = sorted(glob.glob(os.path.join(os.environ["IMG_SAMPLES"], "*.img")))
VARIANTS = sorted(glob.glob(os.path.join(os.environ["IMG_VARIANTS"], "*.img")))
SYSTEM_MIME_PACKAGES = os.environ["SYSTEM_MIME_PACKAGES"]


def prepare_private_desktop():
    """A loaders cache and a MIME database of this run's own, in place
    before gdk-pixbuf is first used (it reads both once)."""
    system_loaders = sorted(glob.glob(os.path.join(os.environ["PIXBUF_SYSTEM_LOADERS"], "*.so")))
    cache = subprocess.run([os.environ["PIXBUF_QUERY_LOADERS"], *system_loaders, LOADER],
                           check=True, capture_output=True, text=True).stdout
    cache_file = os.path.join(WORK, "loaders.cache")
    with open(cache_file, "w") as out:
        out.write(cache)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache_file
    prepare_private_mime_database()
    return cache


def prepare_private_mime_database():
    """One MIME database of the system's packages and ours, as the system's
    own is once the package is installed, and the only one read: a database
    of ours alone beside the system's would hide the types ours clashes
    with, and the user's own would add to it."""
    data_dir = os.path.join(WORK, "share")
    packages = os.path.join(data_dir, "mime", "packages")
    os.makedirs(packages)
    for package in glob.glob(os.path.join(SYSTEM_MIME_PACKAGES, "*.xml")):
        shutil.copy(package, packages)
    shutil.copy(os.environ["PIXBUF_MIME_PACKAGE"], packages)
    subprocess.run(["update-mime-database", os.path.join(data_dir, "mime")], check=True,
                   capture_output=True)
    empty_home = os.path.join(WORK, "home-share")
    os.makedirs(empty_home)
    os.environ["XDG_DATA_HOME"] = empty_home
    os.environ["XDG_DATA_DIRS"] = data_dir


LOADERS_CACHE = prepare_private_desktop()

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ppm import read_ppm  # noqa: E402  (the shared reader)

import gi  # noqa: E402  (after the environment is set)

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


# ---- pictures -------------------------------------------------------------

def pixbuf_rgb(pixbuf):
    """(width, height, RGB bytes) of a pixbuf, rows packed, alpha dropped."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = pixels[y * stride:y * stride + width * channels]
        if channels == 4:
            row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
        rows.append(bytes(row))
    return width, height, b"".join(rows)


def imgconv(*arguments):
    return subprocess.run([IMGCONV, "-q", *arguments], capture_output=True, text=True)


def imgconv_picture(path):
    out = os.path.join(WORK, "imgconv-" + os.path.basename(path) + ".ppm")
    done = imgconv("decode", path, out)
    if done.returncode != 0:
        raise AssertionError(f"imgconv decode {path}: {done.stderr}")
    return read_ppm(out)


def imgconv_partial_picture(path):
    """What imgconv decode --partial makes of a file that ends part-way: the
    lines it holds, the rest white."""
    out = os.path.join(WORK, "imgconv-partial-" + os.path.basename(path) + ".ppm")
    done = imgconv("decode", "--partial", path, out)
    if done.returncode != 3:
        raise AssertionError(f"imgconv decode --partial {path}: {done.returncode} {done.stderr}")
    return read_ppm(out)


def imgconv_failure(path):
    """imgconv's words for a file it cannot decode, without the file's name."""
    done = imgconv("decode", path, os.path.join(WORK, "failed.ppm"))
    assert done.returncode == 1, (path, done.returncode, done.stderr)
    text = done.stderr.strip().splitlines()[-1]
    prefix = "imgconv: " + path + ": "
    assert text.startswith(prefix), text
    return text[len(prefix):]


def write_file(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def header(width, height, planes, words=8, pattern=2, version=1):
    return struct.pack(">8H", version, words, planes, pattern, 85, 85, width, height) + bytes(2 * (words - 8))


def larger_1plane_file():
    """A 1-plane file of some tens of kilobytes: many chunks of 4 KiB."""
    width, height = 613, 401
    grey = bytes(((x * 7) ^ (y * 3)) & 0xFF if (x // 23 + y // 17) % 3 else (x * y) & 0xFF
                 for y in range(height) for x in range(width))
    pgm = write_file("larger.pgm", b"P5 %d %d 255\n" % (width, height) + grey)
    img = os.path.join(WORK, "larger.img")
    done = imgconv("encode", "--depth", "1", pgm, img)
    assert done.returncode == 0, done.stderr
    return img


def depth_width_files():
    """Files of each depth whose lines end inside a byte or a word (widths
    1, 7, 13 and 61), of random pixels: at 1 to 8 bits most of the line byte
    values occur, in colours of the file's own palette."""
    rng = random.Random(27)
    files = []
    for depth in (1, 2, 4, 8, 24):
        palette = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(2 ** min(depth, 8))]
        for width in (1, 7, 13, 61):
            height = 24
            if depth == 24:
                rgb = bytes(rng.randrange(256) for _ in range(width * height * 3))
            else:
                rgb = b"".join(rng.choice(palette) for _ in range(width * height))
            name = f"depth{depth}-width{width}"
            ppm = write_file(name + ".ppm", b"P6 %d %d 255\n" % (width, height) + rgb)
            img = os.path.join(WORK, name + ".img")
            done = imgconv("encode", "--depth", str(depth), ppm, img)
            assert done.returncode == 0, done.stderr
            files.append(img)
    return files


# ---- loading through GdkPixbuf ---------------------------------------------

class LoadRecord:
    """A PixbufLoader fed in chunks, with the notifications it sent."""

    def __init__(self, data, chunk, type_name=None):
        self.events = []
        self.rows_seen_while_writing = 0
        loader = GdkPixbuf.PixbufLoader.new_with_type(type_name) if type_name else GdkPixbuf.PixbufLoader()
        loader.connect("size-prepared", lambda _l, w, h: self.events.append(("size", w, h)))
        loader.connect("area-prepared", lambda _l: self.events.append(("prepared",)))
        loader.connect("area-updated", lambda _l, x, y, w, h: self.events.append(("updated", x, y, w, h)))
        self.loader = loader
        self.error = None
        try:
            for at in range(0, len(data), chunk):
                loader.write(data[at:at + chunk])
            self.rows_seen_while_writing = len(self.updates())
            loader.close()
        except GLib.Error as failure:
            self.error = failure
            try:
                loader.close()
            except GLib.Error:
                pass
        self.pixbuf = loader.get_pixbuf()

    def updates(self):
        return [event for event in self.events if event[0] == "updated"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def every_test_file():
    """The samples and the variants that imgconv decodes (not the ones
    without pixels, which Failures covers)."""
    return [path for path in SAMPLES + VARIANTS
            if imgconv("decode", path, os.path.join(WORK, "probe.ppm")).returncode == 0]


def pixel_less_files():
    return [path for path in VARIANTS if path not in every_test_file()]


class Thumbnails(unittest.TestCase):
    """gdk-pixbuf-thumbnailer makes a PNG of every file, at full size, with
    imgconv's pixels."""

    def test_thumbnails_equal_imgconv_decode(self):
        for path in every_test_file() + [larger_1plane_file()]:
            with self.subTest(file=os.path.basename(path)):
                width, height, expected = imgconv_picture(path)
                out = os.path.join(WORK, "thumbnail-" + os.path.basename(path) + ".png")
                subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(max(width, height)), path, out],
                               check=True, capture_output=True)
                self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(out)),
                                 (width, height, expected))

    def test_private_cache_lists_the_loader(self):
        self.assertIn('"gem"', LOADERS_CACHE)
        self.assertIn('"image/x-gem"', LOADERS_CACHE)


class WholeAndChunks(unittest.TestCase):
    """new_from_file and a PixbufLoader fed 1, 7 and 4096 bytes at a time
    give imgconv's picture, with one update per line in order."""

    def check_notifications(self, record, width, height):
        kinds = [event[0] for event in record.events]
        self.assertEqual(kinds[:2], ["size", "prepared"])
        self.assertEqual(record.events[0], ("size", width, height))
        self.assertEqual(kinds.count("size"), 1)
        self.assertEqual(kinds.count("prepared"), 1)
        self.assertEqual(record.updates(), [("updated", 0, y, width, 1) for y in range(height)])

    def test_whole_file_and_chunks_equal_imgconv_decode(self):
        for path in every_test_file():
            expected = imgconv_picture(path)
            whole = GdkPixbuf.Pixbuf.new_from_file(path)
            with self.subTest(file=os.path.basename(path), load="whole file"):
                self.assertEqual(pixbuf_rgb(whole), expected)
                self.assertFalse(whole.get_has_alpha())
            data = read_bytes(path)
            for chunk in (1, 7, 4096):
                with self.subTest(file=os.path.basename(path), chunk=chunk):
                    record = LoadRecord(data, chunk)
                    self.assertIsNone(record.error)
                    self.assertEqual(pixbuf_rgb(record.pixbuf), pixbuf_rgb(whole))
                    self.check_notifications(record, expected[0], expected[1])

    def test_every_depth_at_widths_that_end_inside_a_byte(self):
        # The row conversion works a line byte (or pixel) at a time; the
        # last byte of a line holds fewer pixels than the whole ones.
        for path in depth_width_files():
            expected = imgconv_picture(path)
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(path)), expected)
                record = LoadRecord(read_bytes(path), 7)
                self.assertIsNone(record.error)
                self.assertEqual(pixbuf_rgb(record.pixbuf), expected)

    def test_cut_files_of_every_depth_are_white_below_their_lines(self):
        # Paper white below the lines read, whatever the palette's first
        # colour, in whole rows of the width the lines end inside a byte of.
        for path in depth_width_files():
            if "width61" not in path:
                continue
            width, height, whole = imgconv_picture(path)
            data = read_bytes(path)
            cut = write_file("cut-" + os.path.basename(path), data[:len(data) // 2])
            with self.subTest(file=os.path.basename(path)):
                record = LoadRecord(read_bytes(cut), 7)
                self.assertIsNone(record.error)
                held = len(record.updates())
                self.assertTrue(0 < held < height, held)
                rgb = pixbuf_rgb(record.pixbuf)[2]
                self.assertEqual(rgb[:held * width * 3], whole[:held * width * 3])
                self.assertEqual(set(rgb[held * width * 3:]), {255})

    def test_lines_arrive_while_the_file_is_fed(self):
        path = larger_1plane_file()
        width, height, expected = imgconv_picture(path)
        record = LoadRecord(read_bytes(path), 4096)
        self.assertIsNone(record.error)
        self.assertEqual(pixbuf_rgb(record.pixbuf), (width, height, expected))
        self.check_notifications(record, width, height)
        # Lines show before the last chunk; at most the module's read ahead
        # (4 KiB) is still missing when the writing ends.
        self.assertGreater(record.rows_seen_while_writing, height // 2)

    def test_resolution_options(self):
        for path, dpi in ((SAMPLES[0], "150"), (SAMPLES[-1], "72")):
            with self.subTest(file=os.path.basename(path)):
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
                self.assertEqual(pixbuf.get_option("x-dpi"), dpi)
                self.assertEqual(pixbuf.get_option("y-dpi"), dpi)

    def test_file_info_names_the_format(self):
        picture_format, width, height = GdkPixbuf.Pixbuf.get_file_info(SAMPLES[0])
        self.assertEqual(picture_format.get_name(), "gem")
        self.assertEqual((width, height), imgconv_picture(SAMPLES[0])[:2])
        self.assertTrue(picture_format.is_writable())


class Failures(unittest.TestCase):
    """Damaged, foreign and hostile files end in a GLib.Error with imgconv's
    words, whole or in chunks, and never hang. A file cut short after its
    first line is the exception in chunks: as gdk-pixbuf's PNG loader closes
    a cut PNG, the load closes with the lines it holds."""

    def assert_fails_like_imgconv(self, path, type_name=None):
        words = imgconv_failure(path)
        for chunk in (1, 7, 4096):
            with self.subTest(file=os.path.basename(path), chunk=chunk):
                record = LoadRecord(read_bytes(path), chunk, type_name)
                self.assertIsNotNone(record.error)
                self.assertEqual(record.error.message, words)
        return words

    def assert_cut_short_like_imgconv(self, path):
        """A file that ends part-way fails whole in imgconv's words; in
        chunks it closes without an error after an update for each line
        before the one the words name, or, when that is line 1, fails in
        them too. Returns the words and the last load in chunks."""
        words = imgconv_failure(path)
        found = re.fullmatch(r"truncated: ends in line (\d+) of \d+", words)
        self.assertIsNotNone(found, words)
        lines_held = int(found.group(1)) - 1
        with self.assertRaises(GLib.Error) as caught:
            GdkPixbuf.Pixbuf.new_from_file(path)
        self.assertTrue(caught.exception.message.endswith(": " + words), caught.exception.message)
        for chunk in (1, 7, 4096):
            with self.subTest(file=os.path.basename(path), chunk=chunk):
                record = LoadRecord(read_bytes(path), chunk)
                if lines_held == 0:
                    self.assertEqual(record.error.message if record.error else None, words)
                    continue
                self.assertIsNone(record.error)
                width = record.events[0][1]
                self.assertEqual(record.updates(),
                                 [("updated", 0, y, width, 1) for y in range(lines_held)])
        return words, record

    def test_truncated_files_show_the_lines_they_hold(self):
        # The pixbuf is imgconv decode --partial's picture: the lines before
        # the cut as in the whole file, white below; the thumbnailer makes
        # a thumbnail of it, as of a cut PNG.
        for path in SAMPLES + [larger_1plane_file()]:
            data = read_bytes(path)
            cut = write_file("cut-" + os.path.basename(path), data[:len(data) // 2])
            _, record = self.assert_cut_short_like_imgconv(cut)
            partial = imgconv_partial_picture(cut)
            width, height, whole = imgconv_picture(path)
            held = len(record.updates())
            self.assertGreater(held, 0)
            self.assertLess(held, height)
            self.assertEqual(partial[2][:held * width * 3], whole[:held * width * 3])
            self.assertEqual(set(partial[2][held * width * 3:]), {255})
            self.assertEqual(pixbuf_rgb(record.pixbuf), partial)
            thumbnail = os.path.join(WORK, "thumbnail-cut-" + os.path.basename(path) + ".png")
            subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(max(width, height)), cut, thumbnail],
                           check=True, capture_output=True)
            self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(thumbnail)), partial)

    def test_file_cut_in_its_first_line_fails_in_chunks_too(self):
        # A literal of 2 bytes of which 1 is there.
        cut = write_file("cut-in-line-1.img", header(16, 4, 1) + b"\x80\x02\xff")
        words, _ = self.assert_cut_short_like_imgconv(cut)
        self.assertEqual(words, "truncated: ends in line 1 of 4")

    def test_files_that_are_not_img(self):
        png = os.path.join(WORK, "thumbnail-not-img.png")
        subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "64", SAMPLES[0], png], check=True)
        foreign = [
            png,
            write_file("text.img", b"This is no picture at all, just words in a file.\n"),
            write_file("short.img", header(8, 8, 1)[:10]),
            write_file("nine-planes.img", header(8, 8, 9) + bytes(64)),
        ]
        for path in foreign:
            words = self.assert_fails_like_imgconv(path, "gem")
            self.assertIn("not an IMG file", words)

    def test_pixel_limit_is_checked_from_the_header(self):
        # Past 268435456 pixels (16384 x 16384), the limit every host
        # applies, a header is refused before anything is allocated; at the
        # limit the load goes on and ends in the missing lines.
        limit_words = "{} x {} is {} pixels, more than the limit of 268435456"
        for width, height, planes, refused in ((65535, 65535, 1, True), (65535, 65535, 8, True),
                                               (65535, 65535, 24, True), (16384, 16385, 1, True),
                                               (65535, 4097, 1, True), (16384, 16384, 1, False),
                                               (65535, 4096, 24, False)):
            path = write_file(f"sized-{width}x{height}x{planes}.img",
                              header(width, height, planes) + b"\x80\x01" * 8)
            with self.subTest(width=width, height=height, planes=planes):
                if not refused:
                    words, _ = self.assert_cut_short_like_imgconv(path)
                    self.assertRegex(words, rf"^truncated: ends in line \d+ of {height}$")
                    continue
                words = limit_words.format(width, height, width * height)
                for chunk in (7, 4096):
                    record = LoadRecord(read_bytes(path), chunk)
                    self.assertIsNotNone(record.error)
                    self.assertEqual(record.error.message, words)
                    self.assertIsNone(record.pixbuf)
                    self.assertEqual(record.events, [])
                with self.assertRaises(GLib.Error) as caught:
                    GdkPixbuf.Pixbuf.new_from_file(path)
                self.assertTrue(caught.exception.message.endswith(": " + words))
                self.assertTrue(caught.exception.matches(GdkPixbuf.PixbufError.quark(),
                                                         GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY))

    def test_files_without_pixels(self):
        files = pixel_less_files()
        self.assertTrue(files)
        for path in files:
            with self.subTest(file=os.path.basename(path)):
                done = imgconv("decode", path, os.path.join(WORK, "failed.ppm"))
                self.assertIn("the image has no pixels", done.stderr)
                record = LoadRecord(read_bytes(path), 4096)
                self.assertIsNotNone(record.error)
                self.assertRegex(record.error.message, r"^the image has no pixels \(\d+ x \d+\)$")

    def test_tall_header_over_few_bytes_ends_as_truncated(self):
        # Within the bound: the pixbuf is made, the lines the bytes hold
        # arrive, then the file ends.
        path = write_file("tall.img", header(64, 30000, 1) + b"\x80\x08" * 40)
        words, _ = self.assert_cut_short_like_imgconv(path)
        self.assertRegex(words, r"^truncated: ends in line \d+ of 30000$")



# ---- loaders closed or dropped while they load -------------------------------

GOBJECT = ctypes.CDLL("libgobject-2.0.so.0")
GOBJECT.g_signal_connect_data.restype = ctypes.c_ulong
GOBJECT.g_signal_connect_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                          ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
GOBJECT.g_object_unref.argtypes = [ctypes.c_void_p]
PIXBUF_LIBRARY = ctypes.CDLL("libgdk_pixbuf-2.0.so.0")
PIXBUF_LIBRARY.gdk_pixbuf_loader_new_with_type.restype = ctypes.c_void_p
PIXBUF_LIBRARY.gdk_pixbuf_loader_new_with_type.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
PIXBUF_LIBRARY.gdk_pixbuf_loader_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                   ctypes.c_void_p]

# The C signatures of the three signals' handlers (the loader first, the
# user data last).
HANDLER_TYPES = {
    "size-prepared": ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p),
    "area-prepared": ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p),
    "area-updated": ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_void_p),
}


def thread_count():
    return len(os.listdir("/proc/self/task"))


def feeds(data):
    return (("whole", len(data)), ("7 bytes", 7))


class Lifetimes(unittest.TestCase):
    """A loader closed or dropped from its own handlers, or dropped without
    a close, stops cleanly and ends its decoding thread."""

    @classmethod
    def setUpClass(cls):
        cls.path = larger_1plane_file()
        cls.data = read_bytes(cls.path)
        cls.width, cls.height, cls.picture = imgconv_picture(cls.path)
        LoadRecord(cls.data, 4096)  # whatever threads gdk-pixbuf starts once
        cls.settled_threads = thread_count()

    def setUp(self):
        # A hang ends the run with the stacks rather than waiting for good
        # (on a thread of its own, counted in the threads there were).
        faulthandler.dump_traceback_later(300, exit=True)
        # The decoding threads of the test before may still be ending: count
        # from where the process settles, so that neither their end nor
        # their staying makes a later count pass or fail.
        for _ in range(100):
            if thread_count() <= self.settled_threads + 1:
                break
            time.sleep(0.1)
        self.threads = thread_count()

    def tearDown(self):
        faulthandler.cancel_dump_traceback_later()

    def assert_threads_end(self):
        for _ in range(100):
            if thread_count() <= self.threads:
                break
            time.sleep(0.1)
        self.assertLessEqual(thread_count(), self.threads)

    def white_below(self, rows):
        row_bytes = self.width * 3
        return self.picture[:rows * row_bytes] + b"\xff" * ((self.height - rows) * row_bytes)

    def close_from_handler(self, chunk, signal, closes_at):
        """Feeds the file until the handler of `signal` has closed the loader
        at the emission `closes_at` picks; returns what the close said, the
        signals after it and the pixbuf."""
        loader = GdkPixbuf.PixbufLoader.new_with_type("gem")
        outcome = {"close": None, "later": []}

        def recorder(name):
            def handler(source, *arguments):
                if outcome["close"] is not None:
                    outcome["later"].append((name, arguments))
                elif name == signal and closes_at(arguments):
                    try:
                        outcome["close"] = source.close()
                    except GLib.Error as failure:
                        outcome["close"] = failure.message
            return handler

        for name in HANDLER_TYPES:
            loader.connect(name, recorder(name))
        for at in range(0, len(self.data), chunk):
            if outcome["close"] is not None:
                break
            self.assertTrue(loader.write(self.data[at:at + chunk]))
        if outcome["close"] is None:
            self.assertTrue(loader.close())
        pixbuf = loader.get_pixbuf()
        return outcome["close"], outcome["later"], pixbuf_rgb(pixbuf)[2] if pixbuf else None

    def test_close_from_each_notification(self):
        last = self.height - 1
        cases = (
            ("size-prepared", lambda _: True, f"closed before line 1 of {self.height}", None),
            ("area-prepared", lambda _: True, f"closed before line 1 of {self.height}", self.white_below(0)),
            ("area-updated", lambda area: area[1] == 0, f"closed before line 2 of {self.height}",
             self.white_below(1)),
            ("area-updated", lambda area: area[1] == last, True, self.picture),
        )
        for signal, closes_at, said, pixels in cases:
            for feed, chunk in feeds(self.data):
                with self.subTest(signal=signal, said=said, feed=feed):
                    close, later, got = self.close_from_handler(chunk, signal, closes_at)
                    self.assertEqual(close, said)
                    self.assertEqual(later, [])
                    self.assertEqual(got, pixels)
                    self.assert_threads_end()

    def test_last_reference_dropped_from_each_notification(self):
        # In C, where a handler can drop the last reference: the loader held
        # across the notification is finalized after it, and the load with it.
        for signal, handler_type in HANDLER_TYPES.items():
            for feed, chunk in feeds(self.data):
                with self.subTest(signal=signal, feed=feed):
                    loader = PIXBUF_LIBRARY.gdk_pixbuf_loader_new_with_type(b"gem", None)
                    calls = []

                    def drop(pointer, *_):
                        calls.append(pointer)
                        if len(calls) == 1:
                            GOBJECT.g_object_unref(pointer)

                    handler = handler_type(drop)
                    GOBJECT.g_signal_connect_data(loader, signal.encode(), ctypes.cast(handler, ctypes.c_void_p),
                                                  None, None, 0)
                    for at in range(0, len(self.data), chunk):
                        if calls:
                            break
                        piece = self.data[at:at + chunk]
                        self.assertTrue(PIXBUF_LIBRARY.gdk_pixbuf_loader_write(loader, piece, len(piece), None))
                    self.assertEqual(calls, [loader])
                    self.assert_threads_end()

    def test_rest_of_file_written_from_each_notification(self):
        # The handler's write is queued and served after the notification:
        # every line once, in order, and the whole file's picture.
        for signal in HANDLER_TYPES:
            with self.subTest(signal=signal):
                loader = GdkPixbuf.PixbufLoader.new_with_type("gem")
                fed = {"to": 0, "nested": None}
                updates = []
                loader.connect("area-updated", lambda _l, x, y, w, h: updates.append((x, y, w, h)))

                def write_rest(source, *_):
                    if fed["nested"] is None:
                        fed["nested"] = source.write(self.data[fed["to"]:])
                        fed["to"] = len(self.data)

                loader.connect(signal, write_rest)
                while fed["to"] < len(self.data):
                    at = fed["to"]
                    fed["to"] = min(at + 7, len(self.data))
                    self.assertTrue(loader.write(self.data[at:fed["to"]]))
                self.assertTrue(loader.close())
                self.assertTrue(fed["nested"])
                self.assertEqual(updates, [(0, y, self.width, 1) for y in range(self.height)])
                self.assertEqual(pixbuf_rgb(loader.get_pixbuf()), (self.width, self.height, self.picture))
                del loader
                self.assert_threads_end()

    def test_loaders_dropped_without_close_end_their_threads(self):
        cuts = (0, 20, len(self.data) // 2, len(self.data) - 1)
        loaders = []
        for count in range(52):
            loader = GdkPixbuf.PixbufLoader.new_with_type("gem")
            cut = cuts[count % len(cuts)]
            if cut > 0:
                self.assertTrue(loader.write(self.data[:cut]))
            loaders.append(loader)
        self.assertGreaterEqual(thread_count(), self.threads + 52)
        del loader, loaders
        self.assert_threads_end()


def expected_threshold_row(pixels, threshold):
    ink = []
    for red, green, blue in pixels:
        ink.append((red * 299 + green * 587 + blue * 114 + 500) // 1000 < threshold)
    return ink


def rgb_pixbuf(rgb, width, height):
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rgb), GdkPixbuf.Colorspace.RGB, False, 8,
                                           width, height, width * 3)


def pixbuf_of_colours(count, width=40):
    """A pixbuf holding `count` distinct colours, each at least once, in a
    shuffled order, and its RGB bytes."""
    chance = random.Random(count)
    colours = set()
    while len(colours) < count:
        colours.add(bytes(chance.randrange(256) for _ in range(3)))
    pixels = sorted(colours)
    pixels += [chance.choice(pixels) for _ in range(-len(pixels) % width + 2 * width)]
    chance.shuffle(pixels)
    rgb = b"".join(pixels)
    return rgb_pixbuf(rgb, width, len(pixels) // width), rgb


def planes_of(data):
    """The planes word of an IMG header (its third)."""
    return struct.unpack(">H", data[4:6])[0]


def saved_bytes(pixbuf, keys=(), values=()):
    ok, buffer = pixbuf.save_to_bufferv("gem", list(keys), list(values))
    assert ok
    return bytes(buffer)


class Saving(unittest.TestCase):
    """GdkPixbuf saves IMG files through the module: by default at the
    smallest depth that holds the pixbuf's colours, else at the depth
    option's; at depth 1 (a threshold) ink where a pixel is darker than the
    threshold."""

    def gradient(self, width=37, height=5):
        rows = bytearray()
        for y in range(height):
            for x in range(width):
                rows += bytes(((x * 7) & 0xFF, (y * 60) & 0xFF, (x * y * 5) & 0xFF))
        return rgb_pixbuf(bytes(rows), width, height), bytes(rows)

    def assert_reads_back(self, data, planes, width, height, rgb):
        self.assertEqual(planes_of(data), planes)
        path = write_file(f"saved-{planes}.img", data)
        self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(path)), (width, height, rgb))
        self.assertEqual(imgconv_picture(path), (width, height, rgb))

    def test_saved_file_is_the_thresholded_picture(self):
        pixbuf, rgb = self.gradient()
        for threshold in ("1", "100", "200"):
            with self.subTest(threshold=threshold):
                path = os.path.join(WORK, f"saved-{threshold}.img")
                pixbuf.savev(path, "gem", ["threshold", "x-dpi"], [threshold, "200"])
                width, height, decoded = imgconv_picture(path)
                self.assertEqual((width, height), (37, 5))
                pixels = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]
                ink = expected_threshold_row(pixels, int(threshold))
                expected = b"".join(b"\0\0\0" if dark else b"\xff\xff\xff" for dark in ink)
                self.assertEqual(decoded, expected)
                self.assertIn("200 x 200 dpi", imgconv("info", path).stdout)
                self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(path)), (37, 5, expected))

    def test_auto_depth_is_the_fewest_planes_that_hold_the_colours(self):
        for count, planes in ((2, 1), (16, 4), (200, 8), (1000, 24)):
            with self.subTest(colours=count):
                pixbuf, rgb = pixbuf_of_colours(count)
                self.assert_reads_back(saved_bytes(pixbuf), planes, pixbuf.get_width(), pixbuf.get_height(), rgb)
        with self.subTest(colours="white and black"):
            pixbuf = rgb_pixbuf(b"\xff" * 3 + b"\0" * 3, 2, 1)
            data = saved_bytes(pixbuf, ["depth"], ["auto"])
            self.assertEqual(struct.unpack(">H", data[2:4])[0], 8, "the plain header: no palette")
            self.assert_reads_back(data, 1, 2, 1, b"\xff" * 3 + b"\0" * 3)

    def test_depth_option(self):
        pixbuf, rgb = pixbuf_of_colours(3)
        width, height = pixbuf.get_width(), pixbuf.get_height()
        for depth in ("2", "4", "8", "24"):
            with self.subTest(depth=depth):
                self.assert_reads_back(saved_bytes(pixbuf, ["depth"], [depth]), int(depth), width, height, rgb)
        with self.subTest(depth="1"):
            data = saved_bytes(pixbuf, ["depth"], ["1"])
            pixels = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]
            ink = expected_threshold_row(pixels, 128)
            self.assert_reads_back(data, 1, width, height,
                                   b"".join(b"\0\0\0" if dark else b"\xff\xff\xff" for dark in ink))

    def test_transparent_pixels_are_paper(self):
        data = bytes((0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 40, 255, 255, 255, 255))
        pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(data), GdkPixbuf.Colorspace.RGB,
                                                 True, 8, 4, 1, 16)
        # Black, white, black at 40 of 255 over white: (255 * 215 + 127) // 255.
        self.assert_reads_back(saved_bytes(pixbuf), 2, 4, 1, b"\0\0\0" + b"\xff" * 3 + b"\xd7" * 3 + b"\xff" * 3)
        # That grey is paper at the threshold of 128.
        self.assert_reads_back(saved_bytes(pixbuf, ["threshold"], ["128"]), 1, 4, 1,
                               b"\0\0\0" + b"\xff\xff\xff" * 3)

    def test_bad_options_are_refused(self):
        pixbuf, _ = self.gradient()
        colourful, _ = pixbuf_of_colours(200)
        for image, keys, values, words in (
                (pixbuf, ["threshold"], ["300"], "threshold must be"),
                (pixbuf, ["x-dpi", "y-dpi"], ["100", "200"], "one resolution"),
                (pixbuf, ["quality"], ["9"], "no option quality"),
                (pixbuf, ["depth"], ["3"], "depth must be auto, 1, 2, 4, 8 or 24, not 3"),
                (pixbuf, ["depth"], ["8 "], "depth must be auto, 1, 2, 4, 8 or 24, not 8 "),
                (pixbuf, ["depth", "threshold"], ["4", "100"], "threshold is the ink rule of depth 1, not of depth 4"),
                (colourful, ["depth"], ["4"], "the picture has 200 colours, more than depth 4 holds (16); "
                                              "reducing a photo to 16 or 256 colours is another tool's job "
                                              "(pngquant, or netpbm's pnmquant)"),
                (pixbuf_of_colours(1000)[0], ["depth"], ["8"], "the picture has more than 256 colours, "
                                                               "more than depth 8 holds (256)")):
            with self.subTest(keys=keys, values=values):
                with self.assertRaises(GLib.Error) as caught:
                    image.save_to_bufferv("gem", keys, values)
                self.assertIn(words, caught.exception.message)


class MimeType(unittest.TestCase):
    """image/x-gem for GEM files, by their first bytes, in the database of
    the system's types and ours; a disk image stays a disk image although
    it is named *.img too, and a TeX font metrics file stays one although
    its bytes 2-3 are those of a 1-plane XIMG header."""

    def content_type(self, path):
        gio = subprocess.run(["gio", "info", "-a", "standard::content-type", path],
                             check=True, capture_output=True, text=True).stdout
        line = [text for text in gio.splitlines() if "standard::content-type" in text][0]
        # xdg-mime asks the desktop's own tool (gio in GNOME); outside a
        # desktop it would ask file(1), which knows nothing of the database.
        desktop = dict(os.environ, XDG_CURRENT_DESKTOP="GNOME")
        xdg = subprocess.run(["xdg-mime", "query", "filetype", path], check=True, env=desktop,
                             capture_output=True, text=True).stdout.strip()
        return line.split(":", 3)[-1].strip(), xdg

    def assert_type_with_and_without_extension(self, path, type_name):
        """The type of path, and of a copy of it without its extension (by
        the magic alone)."""
        bare = os.path.join(WORK, "bare-" + os.path.splitext(os.path.basename(path))[0])
        shutil.copy(path, bare)
        for named in (path, bare):
            with self.subTest(file=os.path.basename(named)):
                self.assertEqual(self.content_type(named), (type_name, type_name))

    def test_gem_files_are_images(self):
        # Plain 8-word headers of 1, 4 and 8 planes (the samples), 9 words,
        # and the extended headers, 1-plane XIMG ones of 17 and 18 words
        # among them: bytes 2-3 of 00 11 and 00 12, as in TeX font metrics.
        for path in SAMPLES + [os.path.join(os.environ["IMG_VARIANTS"], name) for name in
                               ("nineword-1plane.img", "ximg-1plane.img", "ximg-8plane.img",
                                "sttt-4plane.img", "timg-stream.img", "hyperpaint-4plane.img",
                                "planes-3.img")] + [ximg_1plane_18_words()]:
            self.assert_type_with_and_without_extension(path, "image/x-gem")

    def test_one_plane_ximg_files_open_by_their_type(self):
        # gdk-pixbuf finds the loader by the type gio guesses: a 1-plane
        # XIMG file that the database took for font metrics or a disk image
        # would neither thumbnail nor open.
        for path in (os.path.join(os.environ["IMG_VARIANTS"], "ximg-1plane.img"), ximg_1plane_18_words()):
            with self.subTest(file=os.path.basename(path)):
                width, height, expected = imgconv_picture(path)
                out = os.path.join(WORK, "typed-" + os.path.basename(path) + ".png")
                subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(max(width, height)), path, out],
                               check=True, capture_output=True)
                self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(out)), (width, height, expected))
                self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(path)), (width, height, expected))

    def test_font_metrics_stay_font_metrics(self):
        for header_words in (17, 18):
            path = write_file(f"font-{header_words}.tfm", tex_font_metrics(header_words))
            self.assert_type_with_and_without_extension(path, "application/x-font-tex-tfm")

    def test_disk_images_stay_disk_images(self):
        boot = bytearray(1 << 20)
        boot[0:11] = b"\xeb\x3c\x90MSDOS5.0"
        boot[510:512] = b"\x55\xaa"
        for path in (write_file("zeros.img", bytes(1 << 20)), write_file("floppy.img", bytes(boot))):
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(self.content_type(path),
                                 ("application/x-raw-disk-image", "application/x-raw-disk-image"))


def ximg_1plane_18_words():
    """The 17-word 1-plane XIMG variant with one more header word, which
    readers skip."""
    data = bytearray(read_bytes(os.path.join(os.environ["IMG_VARIANTS"], "ximg-1plane.img")))
    assert struct.unpack(">H", data[2:4])[0] == 17
    data[2:4] = struct.pack(">H", 18)
    data[34:34] = bytes(2)
    return write_file("ximg-1plane-18.img", bytes(data))


def tex_font_metrics(header_words):
    """A TeX font metrics file of one character: twelve table sizes, the
    header (check sum, design size, then zeros), then the tables. Its
    first word, the file's length in 4-byte words, is far above a GEM
    version."""
    widths, heights, depths, italics = 2, 1, 1, 1
    tables = (1 + widths + heights + depths + italics) * 4
    length = 6 + header_words + tables // 4
    sizes = struct.pack(">12H", length, header_words, 65, 65, widths, heights, depths, italics, 0, 0, 0, 0)
    header_part = struct.pack(">2I", 0x1234ABCD, 10 << 20) + bytes(4 * (header_words - 2))
    char_info = struct.pack(">4B", 1, 0x11, 0, 0)
    return sizes + header_part + char_info + bytes(tables - 4)


if __name__ == "__main__":
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
