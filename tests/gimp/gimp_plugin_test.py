#!/usr/bin/python3
"""The GIMP plug-in as GIMP runs it: gimp-console in batch mode, one
process for every file, with a private profile folder (GIMP2_DIRECTORY)
whose plug-ins/ folder holds the built plug-in, so that nothing of the
user's or root's GIMP setup is read or changed.

One Script-Fu program opens every bundled sample, variant fixture, file
of the shared corpus, file cut short, hostile header and fuzz-found input
with file-gem-load and exports what it opens as PNG; each outcome must be
imgconv decode's: the same pixels, or imgconv's words for the failure.
It also opens the samples through gimp-file-load (the handler found by
the file's bytes, a name without .img included), makes their previews
with file-gem-load-thumb, and exports an indexed, an RGB, a greyscale, an
RGBA and a black-and-white picture with file-gem-export, each file
compared byte for byte with imgconv encode's.

The environment names gimp-console (GIMP_CONSOLE, empty where GIMP is not
installed: the test then reports itself skipped), the plug-in
(GIMP_PLUGIN), imgconv (IMGCONV), the samples (IMG_SAMPLES), the variant
fixtures (IMG_VARIANTS), the fuzz regressions (FUZZ_REGRESSIONS) and the
shared corpus (IMG_CORPUS, empty where it is not there).
"""
import glob
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIPPED = 77
GIMP_TIMEOUT_SECONDS = 240
GIMP_PROCESSES = min(8, os.cpu_count() or 1)

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ppm import read_ppm  # noqa: E402  (the shared reader)


# ---- pictures -------------------------------------------------------------

def png_pixels(path):
    """(width, height, RGB bytes) of a non-interlaced PNG of 8-bit grey or
    RGB, or a palette of 1 to 8 bits, as GIMP exports them."""
    with open(path, "rb") as stream:
        data = stream.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    position, chunks = 8, {}
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        chunks.setdefault(kind, []).append(data[position + 8:position + 8 + length])
        position += 12 + length
    width, height, bits, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    assert interlace == 0 and (colour == 3 or bits == 8), (path, bits, colour)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    stride = (width * channels * bits + 7) // 8
    step = max(1, channels * bits // 8)
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - step] if x >= step else 0
            up, corner = previous[x], previous[x - step] if x >= step else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                              (abs(estimate - corner), 2, corner))[2]
                row[x] = (row[x] + nearest) & 0xFF
        rows.append(bytes(row))
        previous = row
    palette = chunks.get(b"PLTE", [b""])[0]
    pixels = bytearray()
    for row in rows:
        if colour == 3:
            for x in range(width):
                bit = x * bits
                value = (row[bit // 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)
                pixels += palette[3 * value:3 * value + 3].ljust(3, b"\0")
        elif colour in (0, 4):
            for x in range(width):
                pixels += bytes([row[x * channels]]) * 3
        else:
            for x in range(width):
                pixels += row[x * channels:x * channels + 3]
    return width, height, bytes(pixels)


def write_png(path, width, height, rgba_rows):
    """An 8-bit RGBA PNG of the given rows."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rgba_rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_gradient_ppm(path, width, height):
    """A colour picture of many levels, for the ink rule and dithering."""
    pixels = bytes(v for y in range(height) for x in range(width)
                   for v in ((x * 255) // (width - 1), (y * 255) // (height - 1), (x * y) % 256))
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height) + pixels)


# ---- the inputs -----------------------------------------------------------

def hostile_files(work):
    """Files cut short, headers no picture fits, bytes that are not IMG."""
    folder = os.path.join(work, "hostile")
    os.makedirs(folder)
    made = []

    def put(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(data)
        made.append(path)

    for sample in sorted(glob.glob(os.path.join(os.environ["IMG_SAMPLES"], "*.img"))):
        data = open(sample, "rb").read()
        stem = os.path.basename(sample)[:-4]
        for cut in (10, 20, len(data) // 2, len(data) - 1):
            put(f"{stem}-cut-{cut}.img", data[:cut])
    header = lambda w, h, planes: struct.pack(">8H", 1, 8, planes, 2, 85, 85, w, h)  # noqa: E731
    put("bomb-65535-square.img", header(65535, 65535, 1) + bytes(64))
    put("bomb-24-bit.img", header(20000, 20000, 24) + bytes(64))
    put("zero-width.img", header(0, 5, 1) + bytes(16))
    put("not-an-image.img", b"this is a disk image, not a picture\n" * 4)
    put("empty.img", b"")
    made.append(os.path.join(folder, "missing.img"))
    return made


def corpus_files():
    corpus = os.environ.get("IMGFILTER_CORPUS") or os.environ.get("IMG_CORPUS", "")
    if corpus and os.path.isdir(os.path.join(corpus, "files")):
        return sorted(glob.glob(os.path.join(corpus, "files", "*")))
    return []


def inputs(work):
    """Every file file-gem-load opens, by group."""
    groups = {
        "sample": sorted(glob.glob(os.path.join(os.environ["IMG_SAMPLES"], "*.img"))),
        "variant": sorted(glob.glob(os.path.join(os.environ["IMG_VARIANTS"], "*.img"))),
        "fuzz": sorted(glob.glob(os.path.join(os.environ["FUZZ_REGRESSIONS"], "load", "*"))),
        "hostile": hostile_files(work),
    }
    return groups


# ---- imgconv --------------------------------------------------------------

def imgconv(*arguments):
    return subprocess.run([os.environ["IMGCONV"], "-q", *arguments], capture_output=True,
                          text=True, timeout=120)


def imgconv_outcome(path, out):
    """("ok", (width, height, rgb)) or ("failed", imgconv's words), in the
    words the plug-in uses: it has no option that raises the pixel limit,
    and its pictures are GIMP images, not PNG or PNM."""
    done = imgconv("decode", path, out)
    if done.returncode == 0:
        return "ok", read_ppm(out)
    words = done.stderr.strip().splitlines()[-1]
    assert words.startswith("imgconv: "), words
    words = words[len("imgconv: "):].replace("; raise it with --max-pixels", "")
    return "failed", words.replace("which PNG and PNM cannot hold", "which a GIMP image cannot hold")


# ---- the Script-Fu program ------------------------------------------------

def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


PRELUDE = r"""
(define (attempt thunk)
  (call-with-current-continuation
    (lambda (k)
      (let ((saved *error-hook*))
        (set! *error-hook* (lambda (message . rest) (set! *error-hook* saved) (k (cons #f message))))
        (let ((value (thunk)))
          (set! *error-hook* saved)
          (cons #t value))))))
(define results (open-output-file RESULTS))
(define (report key outcome)
  (display key results) (display "\t" results)
  (display (if (car outcome) "ok" "failed") results) (display "\t" results)
  (display (cdr outcome) results) (newline results))
(define (export-png image png)
  (file-png-save 1 image (car (gimp-image-get-active-drawable image)) png png 0 1 0 0 0 0 0))
(define (describe image)
  (let ((resolution (gimp-image-get-resolution image)))
    (list (car (gimp-image-base-type image)) (car resolution) (cadr resolution))))
(define (open-job key loader path png)
  (report key (attempt (lambda ()
    (let* ((image (car (loader 1 path path))) (facts (describe image)))
      (export-png image png)
      (gimp-image-delete image)
      facts)))))
(define (thumbnail-job key path png)
  (report key (attempt (lambda ()
    (let* ((found (file-gem-load-thumb path 128)) (image (car found))
           (size (list (car (gimp-image-width image)) (car (gimp-image-height image)))))
      (export-png image png)
      (gimp-image-delete image)
      (append (cdr found) size))))))
(define (export-job key image depth threshold dither out)
  (report key (attempt (lambda ()
    (gimp-image-set-resolution image 100 100)
    (file-gem-export 1 image (car (gimp-image-get-active-drawable image)) out out depth threshold dither)
    (gimp-image-delete image)
    "written"))))
(define (opened path) (car (gimp-file-load 1 path path)))
(define (greyscale image) (gimp-image-convert-grayscale image) image)
"""


class Program:
    """The Script-Fu jobs of the run and the files they write."""

    def __init__(self, work):
        self.work = work
        self.jobs = []
        self.outputs = os.path.join(work, "out")
        os.makedirs(self.outputs)
        self.count = 0

    def output(self, extension):
        self.count += 1
        return os.path.join(self.outputs, f"{self.count}.{extension}")

    def open(self, key, path, loader="file-gem-load"):
        png = self.output("png")
        self.jobs.append(f"(open-job {scheme_string(key)} {loader} {scheme_string(path)} "
                         f"{scheme_string(png)})")
        return png

    def thumbnail(self, key, path):
        png = self.output("png")
        self.jobs.append(f"(thumbnail-job {scheme_string(key)} {scheme_string(path)} {scheme_string(png)})")
        return png

    def export(self, key, image, depth, threshold=50, dither=0):
        out = self.output("img")
        self.jobs.append(f"(export-job {scheme_string(key)} {image} {depth} {threshold} {dither} "
                         f"{scheme_string(out)})")
        return out

    def text(self, jobs, results):
        prelude = PRELUDE.replace("RESULTS", scheme_string(results))
        return "\n".join([prelude, *jobs, "(close-output-port results)", "(gimp-quit 0)", ""])


# ---- GIMP -----------------------------------------------------------------

def private_profile(work):
    """A GIMP profile folder of its own with the built plug-in, and the
    environment that makes GIMP use it and nothing of the user's."""
    profile = os.path.join(work, "profile")
    for folder in ("brushes", "dynamics", "fonts", "gradients", "palettes", "patterns",
                   "tool-presets", "mypaint-brushes", "plug-ins/file-gem"):
        os.makedirs(os.path.join(profile, folder))
    shutil.copy(os.environ["GIMP_PLUGIN"], os.path.join(profile, "plug-ins", "file-gem", "file-gem"))
    environment = dict(os.environ)
    environment.update({
        "GIMP2_DIRECTORY": profile,
        "HOME": work,
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        # A sanitizer report in the plug-in (its own process) lands here.
        "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:log_path=" + os.path.join(work, "asan"),
        "UBSAN_OPTIONS": "print_stacktrace=1:log_path=" + os.path.join(work, "ubsan"),
    })
    environment.pop("DISPLAY", None)
    return environment


def start_gimp(program, jobs, work):
    """One gimp-console reading its share of the jobs from a file, its
    output to a file: no pipe can fill while another GIMP is waited for."""
    os.makedirs(work)
    script = os.path.join(work, "jobs.scm")
    with open(script, "w") as out:
        out.write(program.text(jobs, os.path.join(work, "results.tsv")))
    with open(script, "rb") as stdin, open(os.path.join(work, "gimp.log"), "wb") as stdout:
        return subprocess.Popen([os.environ["GIMP_CONSOLE"], "-i", "-d", "-f", "-n", "-b", "-"],
                                stdin=stdin, stdout=stdout, stderr=subprocess.STDOUT,
                                env=private_profile(work), cwd=work, start_new_session=True)


def end_on_termination(number, frame):
    raise SystemExit(f"ended by signal {number}")  # the finally clauses end the GIMPs


def run_gimp(program, work):
    """Runs the jobs in a few gimp-consoles at once, each with a share of
    them: GIMP starts a plug-in for every call, which takes it about half
    a second here, so one GIMP alone would take minutes over the corpus.
    Ends every GIMP, and every plug-in it started (each GIMP leads a
    process group of its own), on every way out: a timeout, a failure,
    ctest's SIGTERM."""
    shards = max(1, min(GIMP_PROCESSES, len(program.jobs)))
    folders = [os.path.join(work, f"gimp-{n}") for n in range(shards)]
    running = []
    signal.signal(signal.SIGTERM, end_on_termination)
    try:
        for n, folder in enumerate(folders):
            running.append(start_gimp(program, program.jobs[n::shards], folder))
        deadline = time.monotonic() + GIMP_TIMEOUT_SECONDS
        for gimp in running:
            gimp.wait(timeout=max(0.0, deadline - time.monotonic()))
    finally:
        for gimp in running:
            if gimp.poll() is None:
                os.killpg(gimp.pid, signal.SIGKILL)
                gimp.wait()
    reports = [path for folder in folders
               for path in glob.glob(os.path.join(folder, "asan*")) + glob.glob(os.path.join(folder, "ubsan*"))]
    for report in reports:
        print(open(report).read())
    assert not reports, "the plug-in reported a sanitizer error"
    results = {}
    for gimp, folder in zip(running, folders):
        assert gimp.returncode == 0, open(os.path.join(folder, "gimp.log"), errors="replace").read()
        with open(os.path.join(folder, "results.tsv")) as stream:
            for line in stream:
                key, status, value = line.rstrip("\n").split("\t", 2)
                results[key] = (status, value)
    return results


# ---- the checks -----------------------------------------------------------

PRECEDING = "Procedure execution of file-gem-load failed: "


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def check(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.failures.append(what)


def image_facts(paths):
    """What imgconv info says of each file GIMP must open: the base type
    of its image (RGB 0 for true colour, else INDEXED 2) and the
    resolution it records, or None where it records none."""
    facts = {}
    for start in range(0, len(paths), 100):
        done = imgconv("info", "--json", *paths[start:start + 100])
        for entry in json.loads(done.stdout):
            if "error" not in entry:
                resolution = ((entry["xResolution"], entry["yResolution"])
                              if entry["resolutionRecorded"] else None)
                facts[entry["file"]] = (0 if entry["bitsPerPixel"] == 24 else 2, resolution)
    return facts


def check_facts(checks, key, value, facts):
    """The image's base type and resolution, as describe (the Script-Fu)
    writes them: "(TYPE XRES YRES)"."""
    base_type, x, y = value.strip("()").split()
    want_type, resolution = facts
    checks.check(int(base_type) == want_type, f"{key}: have the base type {base_type}, want {want_type}")
    if resolution is not None:
        checks.check((float(x), float(y)) == tuple(map(float, resolution)),
                     f"{key}: have {x} x {y} dpi, want {resolution[0]} x {resolution[1]}")


def check_opened(checks, key, result, png, expected, facts=None):
    status, value = result
    if expected[0] == "failed":
        words = value[len(PRECEDING):] if value.startswith(PRECEDING) else value
        checks.check(status == "failed" and words == expected[1],
                     f"{key}: have {status} {value!r}, want the failure {expected[1]!r}")
        return
    if status != "ok":
        checks.check(False, f"{key}: have the failure {value!r}, want imgconv's picture")
        return
    checks.check(png_pixels(png) == expected[1], f"{key}: the picture differs from imgconv's")
    if facts is not None:
        check_facts(checks, key, value, facts)


def main():
    part = sys.argv[1] if len(sys.argv) > 1 else "plugin"
    if not os.environ.get("GIMP_CONSOLE"):
        print("SKIPPED: gimp-console-2.10 is not installed, so the GIMP plug-in is not run")
        return SKIPPED
    if part == "corpus" and not corpus_files():
        print("SKIPPED: the shared corpus is not there (IMG_CORPUS, IMGFILTER_CORPUS)")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="gimp-plugin-test-")
    try:
        return run_checks(work, part)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_checks(work, part):
    """part "plugin": the samples, variants, fuzz-found and hostile files,
    GIMP's own choice of handler, the previews and the exports; "corpus":
    every file of the shared corpus."""
    program = Program(work)
    opened = {}  # key: (png, imgconv's outcome, imgconv info's facts)
    groups = inputs(work) if part == "plugin" else {"corpus": corpus_files()}
    facts = image_facts([path for paths in groups.values() for path in paths])
    expected_folder = os.path.join(work, "imgconv")
    os.makedirs(expected_folder)
    for group, paths in groups.items():
        for path in paths:
            key = f"{group}:{os.path.basename(path)}"
            out = os.path.join(expected_folder, f"{len(opened)}.ppm")
            opened[key] = (program.open(key, path), imgconv_outcome(path, out), facts.get(path))

    samples = groups.get("sample", [])
    exports = {}
    if part == "plugin":
        exports = plugin_cases(work, program, samples, expected_folder)
    results = run_gimp(program, work)

    checks = Checks()
    for key, (png, expected, found) in opened.items():
        check_opened(checks, key, results[key], png, expected, found)
    for key, check in exports.items():
        check(checks, key, results[key])

    for failure in checks.failures:
        print("FAIL " + failure)
    counts = ", ".join(f"{len(paths)} {group}" for group, paths in groups.items())
    print(f"gimp: {checks.passed} checks passed, {len(checks.failures)} failed ({counts} files)")
    return 1 if checks.failures else 0


def plugin_cases(work, program, samples, expected_folder):
    """GIMP's own choice of handler (by the .img name and header, and by
    the header alone), the previews and the exports, each with its check."""
    checks = {}
    renamed = os.path.join(work, "sample-without-extension.bin")
    shutil.copy(samples[0], renamed)
    for n, path in enumerate(samples + [renamed]):
        key = f"gimp-file-load:{os.path.basename(path)}"
        png = program.open(key, path, loader="gimp-file-load")
        expected = imgconv_outcome(path, os.path.join(expected_folder, f"found-{n}.ppm"))
        checks[key] = opened_check(png, expected)
    # Previews of 128 pixels: the samples whole, a larger file of every
    # 4th pixel of every 4th line (the most that keeps 256 a side).
    large = large_file(work)
    for path, step in [(path, 1) for path in samples] + [(large, 4)]:
        picture = imgconv_outcome(path, os.path.join(expected_folder, "thumbnail.ppm"))[1]
        key = f"thumbnail:{os.path.basename(path)}"
        checks[key] = thumbnail_check(program.thumbnail(key, path), picture, step)
    checks.update(export_cases(work, program))
    return checks


def opened_check(png, expected):
    def check(checks, key, result):
        check_opened(checks, key, result, png, expected)
    return check


def large_file(work):
    """A 1-plane file of 1200 x 800 pixels, rings and a diagonal."""
    width, height = 1200, 800
    bits = bytearray()
    for y in range(height):
        row = bytearray((width + 7) // 8)
        for x in range(width):
            if ((x - 600) ** 2 + (y - 400) ** 2) // 6000 % 2 or abs(x - y) < 9:
                row[x // 8] |= 0x80 >> (x % 8)
        bits += row
    pbm = os.path.join(work, "large.pbm")
    with open(pbm, "wb") as out:
        out.write(b"P4 %d %d\n" % (width, height) + bytes(bits))
    path = os.path.join(work, "large.img")
    assert imgconv("encode", pbm, path).returncode == 0
    return path


def sampled(picture, step):
    """Every step-th pixel of every step-th line of (width, height, rgb)."""
    width, height, rgb = picture
    columns = range(0, width, step)
    pixels = b"".join(rgb[3 * (y * width + x):3 * (y * width + x) + 3]
                      for y in range(0, height, step) for x in columns)
    return len(columns), len(range(0, height, step)), pixels


# A preview of a 1- to 8-plane file: the file's size, an indexed image (4)
# of one layer, and the image's own size and pixels.
def thumbnail_check(png, picture, step):
    width, height, _ = picture
    want = sampled(picture, step)
    facts = f"({width} {height} 4 1 {want[0]} {want[1]})"

    def check(checks, key, result):
        checks.check(result == ("ok", facts), f"{key}: have {result}, want ('ok', {facts!r})")
        if result[0] == "ok":
            checks.check(png_pixels(png) == want, f"{key}: the preview differs from imgconv's picture")
    return check


# ---- exports --------------------------------------------------------------

def export_cases(work, program):
    """The exports of the program, each with the check of its outcome."""
    folder = os.path.join(work, "exports")
    os.makedirs(folder)
    sample = lambda name: os.path.join(os.environ["IMG_SAMPLES"], name)  # noqa: E731
    variant = lambda name: os.path.join(os.environ["IMG_VARIANTS"], name)  # noqa: E731

    def decoded_png(path):
        out = os.path.join(folder, os.path.basename(path) + ".png")
        assert imgconv("decode", path, out).returncode == 0, path
        return out

    gradient = os.path.join(folder, "gradient.ppm")
    write_gradient_ppm(gradient, 97, 61)
    rgba = os.path.join(folder, "translucent.png")
    write_png(rgba, 16, 9, [bytes(v for x in range(16) for v in (x * 15, 255 - x * 15, y * 28, x * 15 + y))
                            for y in range(9)])
    gem_load = lambda path: f"(car (file-gem-load 1 {scheme_string(path)} {scheme_string(path)}))"  # noqa: E731
    gimp_load = lambda path: f"(opened {scheme_string(path)})"  # noqa: E731

    cases = {
        # An indexed image keeps its palette at the fewest planes, or at
        # the depth chosen where it holds the palette.
        "export:indexed": (gem_load(sample("colours-4plane-ximg.img")), 0, 50, 0,
                           [decoded_png(sample("colours-4plane-ximg.img"))]),
        "export:indexed-8": (gem_load(sample("colours-4plane-ximg.img")), 8, 50, 0,
                             ["--depth", "8", decoded_png(sample("colours-4plane-ximg.img"))]),
        "export:1-plane": (gem_load(sample("bullseye-1plane.img")), 0, 50, 0,
                           [decoded_png(sample("bullseye-1plane.img"))]),
        "export:rgb": (gem_load(variant("planes-15.img")), 0, 50, 0,
                       ["--depth", "24", decoded_png(variant("planes-15.img"))]),
        "export:greyscale": (f"(greyscale {gem_load(sample('greys-8plane.img'))})", 0, 50, 0,
                             ["--depth", "8", decoded_png(sample("greys-8plane.img"))]),
        "export:rgba": (gimp_load(rgba), 0, 50, 0, ["--depth", "24", rgba]),
        "export:rgba-4": (gimp_load(rgba), 8, 50, 0, ["--depth", "8", rgba]),
        "export:threshold": (gimp_load(gradient), 1, 40, 0, ["--depth", "1", "--threshold", "40", gradient]),
        "export:dither": (gimp_load(gradient), 1, 50, 1, ["--depth", "1", "--dither", gradient]),
    }
    checks = {}
    for key, (image, depth, threshold, dither, arguments) in cases.items():
        out = program.export(key, image, depth, threshold, dither)
        expected = os.path.join(folder, key.replace(":", "-") + ".img")
        done = imgconv("encode", "--dpi", "100", *arguments, expected)
        assert done.returncode == 0, (key, done.stderr)
        checks[key] = same_file_check(out, expected)
    checks["export:too-many-colours"] = refused_check("the picture has more than 256 colours, more than depth 4 holds (16)")
    program.export("export:too-many-colours", gimp_load(gradient), 4)
    checks["export:bad-depth"] = refused_check("depth must be 0 (by the image's mode), 1, 2, 4, 8 or 24, not 3")
    program.export("export:bad-depth", gimp_load(gradient), 3)
    return checks


def same_file_check(out, expected):
    def check(checks, key, result):
        if result[0] != "ok":
            checks.check(False, f"{key}: have the failure {result[1]!r}, want a file")
            return
        have, want = open(out, "rb").read(), open(expected, "rb").read()
        checks.check(have == want, f"{key}: have {len(have)} bytes, want imgconv encode's {len(want)}")
    return check


def refused_check(words):
    def check(checks, key, result):
        checks.check(result[0] == "failed" and words in result[1],
                     f"{key}: have {result}, want a failure saying {words!r}")
    return check


if __name__ == "__main__":
    sys.exit(main())
