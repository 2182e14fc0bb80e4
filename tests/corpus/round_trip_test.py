#!/usr/bin/python3
"""The corpus round trip of the writer: every real IMG file that the
complete module decodes is decoded with imgconv to PAM and to PNG, each
encoded at `--depth auto`, and each written file checked:

- imgconv decodes it to exactly the pixels of the original (red, green,
  blue); the one from the PAM is at the smallest depth that holds their
  colours (the one from the PNG keeps the original's palette and order);
- FFmpeg decodes it to those same pixels;
- of 1- and 4-plane files, netpbm's gemtopnm gives the same structure (the
  same partition of the pixels into values: its colours are its own).

Only the written files are checked: where the peers read an original
otherwise does not matter here. The sizes, those written from the PAM, are
reported, not judged: against the originals in total and per written
depth, 1-plane files also against pbmtogem's file of the same picture (and
whether that one reads back), and every file where ours is larger, with
what its header and its lines take. `-v` adds the table of every file. Two
structural facts are asserted: all written files together are smaller
than the originals, and the 1-plane ones smaller than pbmtogem's files
that read back.

The folder comes from IMGFILTER_CORPUS or IMGFILTER_CORPUS_DIR as for
corpus_test.py, imgconv from IMGFILTER_IMGCONV (else the PATH). Without a
folder the test exits with 77, which ctest shows as skipped. The files
are worked on in a pool, their temporary files in one folder removed at the
end; every child has a timeout, and those still running when the test
stops are killed.
"""
import concurrent.futures
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True  # nothing is left in the source tree
import corpus_test as corpus  # noqa: E402 (the folder, the PNM reader, the one-to-one test)

IMGCONV = os.environ.get("IMGFILTER_IMGCONV", "imgconv")
CHILD_TIMEOUT = 60  # seconds; the slowest child takes well under one
WRITTEN_DEPTHS = (1, 2, 4, 8, 24)
GEMTOPNM_PLANES = (1, 4)  # what gemtopnm reads


# ---- children -------------------------------------------------------------------

class ChildFailed(Exception):
    """A child that exited with an error (`status`, negative for a signal)
    or gave no answer in time (`status` None)."""

    def __init__(self, text, status=None):
        super().__init__(text)
        self.status = status


class Children:
    """Runs the children of the test and knows which are running, so that
    end_all() can kill them on any way out; after it no child starts."""

    def __init__(self):
        self._lock = threading.Lock()
        self._running = set()
        self._ended = False

    def run(self, command, given=None):
        """The child's standard output; ChildFailed when it exits with an
        error or outlives CHILD_TIMEOUT (it is killed then)."""
        with self._lock:
            if self._ended:
                raise ChildFailed("%s: not started, the test is ending" % command[0])
            child = subprocess.Popen(command, stdin=subprocess.PIPE if given is not None else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self._running.add(child)
        try:
            out, err = child.communicate(given, timeout=CHILD_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise ChildFailed("%s: no answer within %d s" % (" ".join(command), CHILD_TIMEOUT))
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
            with self._lock:
                self._running.discard(child)
        if child.returncode != 0:
            raise ChildFailed("%s: exit %d: %s" % (" ".join(command), child.returncode,
                                                   err.decode(errors="replace").strip()), child.returncode)
        return out

    def end_all(self):
        with self._lock:
            self._ended = True
            running = list(self._running)
        for child in running:
            child.kill()


# ---- pictures -------------------------------------------------------------------

def parse_pam(data):
    """(width, height, rgb bytes) of a PAM without alpha, levels scaled to
    0-255."""
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[3:end].splitlines() if b" " in line)
    if data[:3] != b"P7\n" or not {b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"} <= fields.keys():
        raise ValueError("not a PAM: %r" % data[:32])
    width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    channels, maxval = int(fields[b"DEPTH"]), int(fields[b"MAXVAL"])
    if channels not in (1, 3) or maxval > 255:
        raise ValueError("a PAM of depth %d, maxval %d" % (channels, maxval))
    levels = data[end:end + width * height * channels]
    if maxval != 255:
        levels = levels.translate(bytes((v * 255 + maxval // 2) // maxval if v <= maxval else 255
                                        for v in range(256)))
    return width, height, corpus.grey_to_rgb(levels) if channels == 1 else bytes(levels)


def colour_count(rgb):
    return len(set(corpus.pixels(rgb)))


def smallest_depth(colours):
    """The depth --depth auto is to write for that many colours."""
    return next((d for d in WRITTEN_DEPTHS[:-1] if colours <= 1 << d), 24)


def pbm_of(picture):
    """A raw PBM of a picture of at most two colours: the darker one (by the
    sum of its levels) is ink; a picture of one colour is all ink unless
    that colour is white."""
    width, height, rgb = picture
    colours = sorted(set(corpus.pixels(rgb)), key=sum)
    ink = colours[0] if len(colours) == 2 or colours[0] != (255, 255, 255) else None
    # Two colours differ in some component, which then tells them apart.
    component = next((c for c in range(3) if colours[0][c] != colours[-1][c]), 0)
    ink_level = ink[component] if ink else -1
    digits = rgb[component::3].translate(bytes(b"1"[0] if v == ink_level else b"0"[0] for v in range(256)))
    stride = (width + 7) // 8
    padding = b"0" * (8 * stride - width)
    rows = b"".join(int(digits[y * width:(y + 1) * width] + padding, 2).to_bytes(stride, "big")
                    for y in range(height))
    return b"P4\n%d %d\n" % (width, height) + rows


class Layout:
    """What an IMG header says of how the file is laid out."""

    def __init__(self, path, info):
        with open(path, "rb") as f:
            words = struct.unpack(">4H", f.read(8))
        self.bytes = os.path.getsize(path)
        self.header_bytes = 2 * words[1]
        self.planes = words[2]
        self.pattern_length = words[3]
        self.replications = info["verticalReplicationRecords"]
        self.header = info["header"]


# ---- one file -------------------------------------------------------------------

# The pictures encoded: the PAM of every file, whose depth the colours
# decide (the sizes are those of this route), and its PNG, whose palette
# keeps the original's order (a palette PNG's depth is that of its indices).
ROUTES = ("pam", "png")


class Written:
    """A file written from one route and what the readers make of it."""

    def __init__(self, layout):
        self.layout = layout
        self.ffmpeg_same = self.gemtopnm_same = None  # None: not asked


class Trip:
    """One corpus file through decode, encode at auto and the checks of the
    written files. `breaches` lists what went wrong; a file the module does
    not decode has `decoded` False and nothing else."""

    def __init__(self, name):
        self.name = name
        self.decoded = False
        self.breaches = []
        self.colours = 0
        self.original = None  # its Layout
        self.via = {}  # route: Written
        self.pbmtogem_bytes = None  # of a 1-plane PAM route
        self.pbmtogem_reads_back = None

    def fail(self, what, route=None):
        self.breaches.append("%s%s: %s" % (self.name, " (via %s)" % route if route else "", what))

    def round_tripped(self):
        return self.decoded and not self.breaches


REFUSED = 1  # imgconv's exit status for a file it does not convert


def round_trip(children, folder, scratch, name, decodes):
    """The Trip of one file; `decodes` is whether expected.tsv says the
    module decodes it (None for a file the table lacks)."""
    trip = Trip(name)
    original = os.path.join(folder, name)
    stem = os.path.join(scratch, name)
    try:
        children.run([IMGCONV, "-q", "decode", original, stem + ".pam"])
        trip.decoded = True
        check_written(children, trip, original, stem)
    except ChildFailed as failure:
        if trip.decoded or failure.status != REFUSED or decodes:
            trip.fail(str(failure))
    except ValueError as failure:
        trip.fail(str(failure))
    finally:
        for path in [stem + "." + kind + suffix for kind in ROUTES + ("pbmtogem",)
                     for suffix in ("", ".img", ".back.pam", ".pam")]:
            if os.path.exists(path):
                os.remove(path)
    return trip


def read_pam(path):
    with open(path, "rb") as f:
        return parse_pam(f.read())


def check_written(children, trip, original, stem):
    children.run([IMGCONV, "-q", "decode", original, stem + ".png"])
    picture = read_pam(stem + ".pam")
    trip.colours = colour_count(picture[2])
    for route in ROUTES:
        children.run([IMGCONV, "-q", "encode", stem + "." + route, stem + "." + route + ".img"])
    info = json.loads(children.run([IMGCONV, "info", "--json", original]
                                   + [stem + "." + route + ".img" for route in ROUTES]))
    trip.original = Layout(original, info[0])
    for route, facts in zip(ROUTES, info[1:]):
        trip.via[route] = Written(Layout(stem + "." + route + ".img", facts))
        try:
            check_readers(children, trip, route, stem + "." + route, picture)
        except ChildFailed as failure:  # a reader that refuses the written file
            trip.fail(str(failure), route)

    planes, depth = trip.via["pam"].layout.planes, smallest_depth(trip.colours)
    if planes != depth:
        trip.fail("written at %d planes, %d colours want %d" % (planes, trip.colours, depth), "pam")
    if planes == 1:
        check_pbmtogem(children, trip, stem, picture)


def check_pbmtogem(children, trip, stem, picture):
    """pbmtogem's file of the picture: its bytes, and whether imgconv reads
    it back to the picture's structure (of a wide picture it may write
    runs that no reader takes)."""
    written = children.run(["pbmtogem"], given=pbm_of(picture))
    trip.pbmtogem_bytes = len(written)
    with open(stem + ".pbmtogem.img", "wb") as f:
        f.write(written)
    try:
        children.run([IMGCONV, "-q", "decode", stem + ".pbmtogem.img", stem + ".pbmtogem.pam"])
    except ChildFailed as failure:
        if failure.status != REFUSED:
            raise
        trip.pbmtogem_reads_back = False
        return
    back = read_pam(stem + ".pbmtogem.pam")
    trip.pbmtogem_reads_back = back[:2] == picture[:2] and corpus.one_to_one(back[2], picture[2])


def check_readers(children, trip, route, stem, picture):
    """Reads stem.img, written from stem, with imgconv, FFmpeg and (1 or 4
    planes) gemtopnm, and records where they differ from `picture`."""
    written = trip.via[route]
    children.run([IMGCONV, "-q", "decode", stem + ".img", stem + ".back.pam"])
    back = read_pam(stem + ".back.pam")
    if back != picture:
        trip.fail("reads back as %s, the original as %s" % (describe(back, picture), describe(picture, back)), route)

    ffmpeg = children.run(["ffmpeg", "-loglevel", "error", "-i", stem + ".img", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"])
    written.ffmpeg_same = ffmpeg == picture[2]
    if not written.ffmpeg_same:
        trip.fail("FFmpeg reads the written file otherwise (%s)" % describe((*picture[:2], ffmpeg), picture), route)

    if written.layout.planes in GEMTOPNM_PLANES:
        theirs = corpus.parse_pnm(children.run(["gemtopnm", stem + ".img"]))
        written.gemtopnm_same = (theirs is not None and theirs[:2] == picture[:2]
                                 and corpus.one_to_one(picture[2], theirs[2]))
        if not written.gemtopnm_same:
            trip.fail("gemtopnm reads the written file to another structure (%s)" % (
                describe(theirs, picture) if theirs else "no picture"), route)


def describe(picture, other):
    """What sets a picture apart from another, for a failure: its size, or
    its first differing pixel and how many differ."""
    width, height, rgb = picture
    if len(rgb) != len(other[2]):
        return "%d x %d, %d bytes" % (width, height, len(rgb))
    differing = [i for i, (a, b) in enumerate(zip(corpus.pixels(rgb), corpus.pixels(other[2]))) if a != b]
    if not differing:
        return "the same pixels"
    first = differing[0]
    return "%d pixels differ, first (%d, %d) %s" % (len(differing), first % width, first // width,
                                                     rgb[3 * first:3 * first + 3].hex())


def round_trip_all(folder, scratch):
    """The Trips of every IMG file of the folder, the files worked on
    `os.cpu_count()` at a time. A fault of the test itself ends every
    child still running before it is raised."""
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".img"))
    table = corpus.read_table()
    decodes = {n: table[n]["outcome"].startswith("ok ") if n in table else None for n in names}
    children = Children()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4)
    try:
        return list(pool.map(lambda name: round_trip(children, folder, scratch, name, decodes[name]), names))
    finally:
        children.end_all()
        pool.shutdown(wait=True, cancel_futures=True)


# ---- the sizes ------------------------------------------------------------------

def share(part, whole):
    return "%.1f%%" % (100.0 * part / whole) if whole else "-"


def size_report(trips, every_file):
    """The counts and the size figures as lines of text; every_file adds
    the table of all files."""
    done = [t for t in trips if t.original]
    lines = ["round trip: %d files, %d decoded, %d round-tripped both ways" % (
        len(trips), sum(t.decoded for t in trips), sum(t.round_tripped() for t in trips))]
    for route in ROUTES:
        via = [t.via[route] for t in done]
        lines.append("  via %s: %d FFmpeg-equal, %d of %d gemtopnm-equal" % (
            route.upper(), sum(1 for w in via if w.ffmpeg_same), sum(1 for w in via if w.gemtopnm_same),
            sum(1 for w in via if w.gemtopnm_same is not None)))
    lines.append("sizes via PAM, by the depth written:")
    lines.append("  %-9s %5s %10s %10s %9s" % ("depth", "files", "original", "ours", "ours/orig"))
    for depth in WRITTEN_DEPTHS + (None,):
        group = [t for t in done if depth is None or t.via["pam"].layout.planes == depth]
        original, ours = bytes_of(group, "original"), bytes_of(group, "pam")
        name = "all" if depth is None else "1 plane" if depth == 1 else "%d planes" % depth
        lines.append("  %-9s %5d %10d %10d %9s" % (name, len(group), original, ours, share(ours, original)))
    ones = [t for t in done if t.pbmtogem_bytes is not None]
    pbmtogem, ours = sum(t.pbmtogem_bytes for t in ones), bytes_of(ones, "pam")
    lines.append("1 plane against pbmtogem: %d files, pbmtogem %d bytes, ours %d (%s); ours larger in %d" % (
        len(ones), pbmtogem, ours, share(ours, pbmtogem),
        sum(1 for t in ones if t.via["pam"].layout.bytes > t.pbmtogem_bytes)))
    unread = [t for t in ones if not t.pbmtogem_reads_back]
    if unread:
        readable = [t for t in ones if t.pbmtogem_reads_back]
        lines.append("  pbmtogem's file does not read back as the picture in %d (%s); over the other %d: "
                     "pbmtogem %d bytes, ours %d" % (len(unread), " ".join(t.name for t in unread), len(readable),
                                                     sum(t.pbmtogem_bytes for t in readable),
                                                     bytes_of(readable, "pam")))
    png = bytes_of(done, "png")
    lines.append("via PNG (the original's palette order): %d bytes (%s of the originals)" % (
        png, share(png, bytes_of(done, "original"))))
    larger = [t for t in done if t.via["pam"].layout.bytes > t.original.bytes]
    lines.append("ours (via PAM) larger than the original: %d files" % len(larger))
    lines += ["  " + file_row(t) for t in larger]
    if every_file:
        lines.append("every file:")
        lines += ["  " + file_row(t) for t in done]
    return "\n".join(lines)


def bytes_of(trips, which):
    """The bytes of the original files or of those written via a route."""
    return sum((t.original if which == "original" else t.via[which].layout).bytes for t in trips)


def file_row(trip):
    """One file's figures, the original's against ours via PAM: the
    planes, the bytes of header and lines, the pattern length, the vertical
    replication records and the header; then the bytes via PNG and
    pbmtogem's of a 1-plane picture."""
    o, w = trip.original, trip.via["pam"].layout
    row = "%s %d colours, planes %d -> %d, bytes %d -> %d (header %d -> %d, lines %d -> %d), " \
          "pattern %d -> %d, replications %d -> %d, %s -> %s, via PNG %d" % (
              trip.name, trip.colours, o.planes, w.planes, o.bytes, w.bytes, o.header_bytes, w.header_bytes,
              o.bytes - o.header_bytes, w.bytes - w.header_bytes, o.pattern_length, w.pattern_length,
              o.replications, w.replications, o.header, w.header, trip.via["png"].layout.bytes)
    return row + (", pbmtogem %d" % trip.pbmtogem_bytes if trip.pbmtogem_bytes is not None else "")


# ---- the tests --------------------------------------------------------------------

class RoundTrip(unittest.TestCase):
    """Each test lists every file that breaks it, not just the first."""
    trips = []
    every_file = False

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory(prefix="imgfilter-round-trip-") as scratch:
            cls.trips = round_trip_all(corpus.corpus_folder(), scratch)
        print(size_report(cls.trips, cls.every_file), file=sys.stderr)

    def assertNone(self, breaches, what):
        if breaches:
            self.fail("%s (%d):\n  %s" % (what, len(breaches), "\n  ".join(breaches)))

    def test_some_files_are_decoded(self):
        self.assertTrue(any(t.decoded for t in self.trips), "the module decodes none of the files")

    def test_written_files_read_back_as_the_originals_in_every_reader(self):
        self.assertNone([b for t in self.trips for b in t.breaches], "written files that break the round trip")

    def test_written_files_are_smaller_than_the_originals_and_pbmtogems(self):
        done = [t for t in self.trips if t.original]
        ones = [t for t in done if t.pbmtogem_reads_back]
        ours, original = bytes_of(done, "pam"), bytes_of(done, "original")
        ours_one, pbmtogem = bytes_of(ones, "pam"), sum(t.pbmtogem_bytes for t in ones)
        self.assertLess(ours, original, "all written files together: have %d bytes, want fewer than the originals' %d"
                        % (ours, original))
        self.assertLess(ours_one, pbmtogem, "1-plane files: have %d bytes, want fewer than pbmtogem's %d (of the %d "
                        "of its files that read back)" % (ours_one, pbmtogem, len(ones)))


def main():
    folder = corpus.corpus_folder()
    if folder is None:
        print("skipped: no corpus folder (set IMGFILTER_CORPUS or the CMake option IMGFILTER_CORPUS_DIR)")
        return corpus.SKIPPED
    if not os.path.isdir(folder):
        print("the corpus folder %s does not exist" % folder, file=sys.stderr)
        return 1
    RoundTrip.every_file = "-v" in sys.argv[1:]
    # A terminated test (ctest's timeout) unwinds too, ending its children
    # and removing its folder.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    result = unittest.main(argv=sys.argv, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
