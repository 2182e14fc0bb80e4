#!/usr/bin/python3
"""The gdk-pixbuf loader as desktop programs meet it.

Everything runs against a private loaders cache (the system's loaders and
the built one) and a private MIME database holding image/x-gem, so nothing
of the machine's own setup is used or changed: gdk-pixbuf-thumbnailer
makes thumbnails, Python's GdkPixbuf (GObject introspection) opens files
whole and in chunks, saves, and fails; gio and xdg-mime name the type.
Every picture is compared with what imgconv decodes from the same file.

Run one class: pixbuf_loader_test.py Thumbnails. The environment names the
loader (PIXBUF_LOADER), gdk-pixbuf-query-loaders (PIXBUF_QUERY_LOADERS),
the system's loaders folder (PIXBUF_SYSTEM_LOADERS), the MIME package
(PIXBUF_MIME_PACKAGE), imgconv (IMGCONV) and the folders of the bundled
samples (IMG_SAMPLES) and the variant fixtures (IMG_VARIANTS).
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

WORK = tempfile.mkdtemp(prefix="pixbuf-loader-test-")
LOADER = os.environ["PIXBUF_LOADER"]
IMGCONV = os.environ["IMGCONV"]
SAMPLES = sorted(glob.glob(os.path.join(os.environ["IMG_SAMPLES"], "*.img")))
VARIANTS = sorted(glob.glob(os.path.join(os.environ["IMG_VARIANTS"], "*.img")))


def prepare_private_desktop():
    """A loaders cache and a MIME database of this run's own, in place
    before gdk-pixbuf is first used (it reads both once)."""
    system_loaders = sorted(glob.glob(os.path.join(os.environ["PIXBUF_SYSTEM_LOADERS"], "*.so")))
    cache = subprocess.run([os.environ["PIXBUF_QUERY_LOADERS"], *system_loaders, LOADER],
                           check=True, capture_output=True, text=True).stdout
    cache_file = os.path.join(WORK, "loaders.cache")
    with open(cache_file, "w") as out:
        out.write(cache)
    data_home = os.path.join(WORK, "share")
    packages = os.path.join(data_home, "mime", "packages")
    os.makedirs(packages)
    shutil.copy(os.environ["PIXBUF_MIME_PACKAGE"], packages)
    subprocess.run(["update-mime-database", os.path.join(data_home, "mime")], check=True,
                   capture_output=True)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache_file
    os.environ["XDG_DATA_HOME"] = data_home
    return cache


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
    done = imgconv("encode", pgm, img)
    assert done.returncode == 0, done.stderr
    return img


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
    words, whole or in chunks, and never hang."""

    def assert_fails_like_imgconv(self, path, type_name=None):
        words = imgconv_failure(path)
        for chunk in (1, 7, 4096):
            with self.subTest(file=os.path.basename(path), chunk=chunk):
                record = LoadRecord(read_bytes(path), chunk, type_name)
                self.assertIsNotNone(record.error)
                self.assertEqual(record.error.message, words)
        return words

    def test_truncated_files(self):
        for path in SAMPLES + [larger_1plane_file()]:
            data = read_bytes(path)
            cut = write_file("cut-" + os.path.basename(path), data[:len(data) // 2])
            words = self.assert_fails_like_imgconv(cut)
            self.assertRegex(words, r"^truncated: ends in line \d+ of \d+$")
            with self.assertRaises(GLib.Error) as caught:
                GdkPixbuf.Pixbuf.new_from_file(cut)
            self.assertTrue(caught.exception.message.endswith(": " + words), caught.exception.message)
            # The lines before the cut are shown as they are in the whole file.
            record = LoadRecord(data[:len(data) // 2], 4096)
            delivered = len(record.updates())
            width, _, whole = imgconv_picture(path)
            self.assertGreater(delivered, 0)
            self.assertEqual(pixbuf_rgb(record.pixbuf)[2][:delivered * width * 3],
                             whole[:delivered * width * 3])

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

    def test_hostile_headers_are_refused_before_pixels(self):
        for planes in (1, 8, 24):
            path = write_file(f"hostile-{planes}.img", header(65535, 65535, planes) + b"\x80\x01" * 8)
            with self.subTest(planes=planes):
                for chunk in (7, 4096):
                    record = LoadRecord(read_bytes(path), chunk)
                    self.assertIsNotNone(record.error)
                    self.assertIn("too large to open: 65535 x 65535 pixels", record.error.message)
                    self.assertIsNone(record.pixbuf)
                    self.assertEqual(record.events, [])
                with self.assertRaises(GLib.Error) as caught:
                    GdkPixbuf.Pixbuf.new_from_file(path)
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
        words = self.assert_fails_like_imgconv(path)
        self.assertRegex(words, r"^truncated: ends in line \d+ of 30000$")


def expected_threshold_row(pixels, threshold):
    ink = []
    for red, green, blue in pixels:
        ink.append((red * 299 + green * 587 + blue * 114 + 500) // 1000 < threshold)
    return ink


class Saving(unittest.TestCase):
    """GdkPixbuf saves 1-plane IMG files through the module: ink where a
    pixel is darker than the threshold."""

    def gradient(self, width=37, height=5):
        rows = bytearray()
        for y in range(height):
            for x in range(width):
                rows += bytes(((x * 7) & 0xFF, (y * 60) & 0xFF, (x * y * 5) & 0xFF))
        return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rows)), GdkPixbuf.Colorspace.RGB,
                                               False, 8, width, height, width * 3), bytes(rows)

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

    def test_transparent_pixels_are_paper(self):
        data = bytes((0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 40, 255, 255, 255, 255))
        pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(data), GdkPixbuf.Colorspace.RGB,
                                                 True, 8, 4, 1, 16)
        ok, buffer = pixbuf.save_to_bufferv("gem", [], [])
        self.assertTrue(ok)
        path = write_file("alpha.img", bytes(buffer))
        self.assertEqual(imgconv_picture(path)[2], b"\0\0\0" + b"\xff\xff\xff" * 3)

    def test_bad_options_are_refused(self):
        pixbuf, _ = self.gradient()
        for keys, values, words in ((["threshold"], ["300"], "threshold must be"),
                                    (["x-dpi", "y-dpi"], ["100", "200"], "one resolution"),
                                    (["quality"], ["9"], "no option quality")):
            with self.subTest(keys=keys):
                with self.assertRaises(GLib.Error) as caught:
                    pixbuf.save_to_bufferv("gem", keys, values)
                self.assertIn(words, caught.exception.message)


class MimeType(unittest.TestCase):
    """image/x-gem for GEM files, by their first bytes; a disk image stays a
    disk image although it is named *.img too."""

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

    def test_gem_files_are_images(self):
        for path in SAMPLES + [os.path.join(os.environ["IMG_VARIANTS"], name) for name in
                               ("nineword-1plane.img", "ximg-8plane.img", "sttt-4plane.img",
                                "timg-stream.img", "hyperpaint-4plane.img", "planes-3.img")]:
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(self.content_type(path), ("image/x-gem", "image/x-gem"))
        renamed = os.path.join(WORK, "picture-without-extension")
        shutil.copy(SAMPLES[0], renamed)
        self.assertEqual(self.content_type(renamed)[0], "image/x-gem")

    def test_disk_images_stay_disk_images(self):
        boot = bytearray(1 << 20)
        boot[0:11] = b"\xeb\x3c\x90MSDOS5.0"
        boot[510:512] = b"\x55\xaa"
        for path in (write_file("zeros.img", bytes(1 << 20)), write_file("floppy.img", bytes(boot))):
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(self.content_type(path),
                                 ("application/x-raw-disk-image", "application/x-raw-disk-image"))


if __name__ == "__main__":
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
