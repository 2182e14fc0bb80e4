#!/usr/bin/python3
"""PyQt5, a Qt client no one here wrote, over the plugin as `cmake
--install` puts it into a prefix (IMGFILTER_QT5_PLUGIN_DIR, its
imageformats/ folder): QImageReader opens every sample, variant fixture
and corpus file (IMG_SAMPLES, IMG_VARIANTS, IMG_CORPUS) by content as
imgconv (IMGCONV) decodes it, or fails where imgconv does; QImageWriter
writes an indexed and a true-colour picture as imgconv encodes them.
Exits 77 (skipped) where PyQt5 is not installed.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    from PyQt5.QtCore import QCoreApplication
    from PyQt5.QtGui import QImage, QImageReader, QImageWriter
except ImportError:
    print("PyQt5 is not installed (python3-pyqt5): the client test is skipped")
    sys.exit(77)

PLUGIN_DIR = os.environ["IMGFILTER_QT5_PLUGIN_DIR"]
IMGCONV = os.environ["IMGCONV"]
WORK = tempfile.mkdtemp(prefix="pyqt5-client-test-")


def image_files(variable):
    folder = os.environ.get(variable, "")
    return sorted(glob.glob(os.path.join(folder, "*.img"))) if folder else []


FILES = image_files("IMG_SAMPLES") + image_files("IMG_VARIANTS") + image_files("IMG_CORPUS")


def imgconv(*arguments):
    return subprocess.run([IMGCONV, "-q", "--no-sync", *arguments], capture_output=True,
                          text=True, timeout=300)


def rgb_bytes(image):
    image = image.convertToFormat(QImage.Format_RGB888)
    width = image.width() * 3
    stride = image.bytesPerLine()
    data = image.constBits().asstring(image.sizeInBytes())
    return b"".join(data[y * stride:y * stride + width] for y in range(image.height()))


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255", path
    return int(fields[1]), int(fields[2]), fields[4]


class Client(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The installed plugin's folder is the only one PyQt5 looks in.
        QCoreApplication.setLibraryPaths([os.path.dirname(PLUGIN_DIR)])
        cls.application = QCoreApplication([])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)

    def test_plugin_is_the_installed_one(self):
        self.assertTrue(glob.glob(os.path.join(PLUGIN_DIR, "*.so")), PLUGIN_DIR)
        self.assertIn(b"img", [bytes(f) for f in QImageReader.supportedImageFormats()])

    def test_every_file_reads_as_imgconv_decodes(self):
        out = os.path.join(WORK, "decoded")
        done = imgconv("decode", "--to", "ppm", "-o", out, *FILES)
        failures = {}
        for line in done.stderr.splitlines():
            for path in FILES:
                if line.startswith(f"imgconv: {path}: "):
                    failures[path] = line
        read = 0
        for path in FILES:
            with self.subTest(file=path):
                # A copy without the .img name: the plugin is found by content.
                copy = os.path.join(WORK, "copy.bin")
                shutil.copyfile(path, copy)
                reader = QImageReader(copy)
                found = bytes(reader.format())
                image = reader.read()
                if path in failures:
                    self.assertTrue(image.isNull())
                    self.assertTrue(reader.errorString())
                    continue
                self.assertEqual(found, b"img")
                self.assertFalse(image.isNull(), reader.errorString())
                name = os.path.splitext(os.path.basename(path))[0] + ".ppm"
                width, height, pixels = read_ppm(os.path.join(out, name))
                self.assertEqual((image.width(), image.height()), (width, height))
                self.assertEqual(rgb_bytes(image), pixels)
                read += 1
        self.assertGreater(read, 0)

    def test_written_files_are_imgconvs(self):
        samples = image_files("IMG_SAMPLES")
        true_colour = [f for f in image_files("IMG_VARIANTS") if "bgr24" in f]
        for path, depth in [(samples[0], "auto"), (true_colour[0], "24")]:
            with self.subTest(file=path):
                image = QImageReader(path).read()
                written = os.path.join(WORK, "written.img")
                writer = QImageWriter(written, b"img")
                self.assertTrue(writer.write(image), writer.errorString())
                png = os.path.join(WORK, "picture.png")
                self.assertTrue(imgconv("decode", path, png).returncode == 0)
                expected = os.path.join(WORK, "expected.img")
                done = imgconv("encode", "--depth", depth, png, expected)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(written, "rb") as a, open(expected, "rb") as b:
                    self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
