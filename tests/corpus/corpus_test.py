#!/usr/bin/python3
"""The real-file corpus test: every IMG file of a folder decoded with the
complete reading profile (through corpus_decode), compared with FFmpeg and
netpbm's gemtopnm run as black boxes, and with the outcomes kept in
expected.tsv beside this script.

The folder comes from IMGFILTER_CORPUS, else from IMGFILTER_CORPUS_DIR (the
CMake option of that name); a relative path counts from the project's top
folder (IMGFILTER_SOURCE_DIR). Its IMG files are those of its `files`
subfolder when it has one. Without a folder the test exits with 77, which
ctest shows as skipped.

`--update` (or IMGFILTER_CORPUS_UPDATE=1) writes expected.tsv from what the
module and the peers do now and passes. A row keeps its note; when its
outcome or an agreement changed, the note is marked "re-check:".

Agreement with a peer, per file: `same` (identical colours),
`structure` (the two pictures map colour to colour one to one; counted only
for files without colours of their own, whose palette is each reader's
choice), `differs`, or `peer-fails` (the peer gives no picture). Of a
truncated file the lines before its end are compared with the peer's first
lines.
"""
import concurrent.futures
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing is left in the source tree

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "expected.tsv")
COLUMNS = ["file", "variant", "planes", "width", "height", "outcome", "ffmpeg", "gemtopnm", "note"]
PEERS = ["ffmpeg", "gemtopnm"]
DECODER = os.environ.get("IMGFILTER_CORPUS_DECODE", "corpus_decode")
# Scratch pictures; those of files where FFmpeg differs stay for a look.
PICTURES = os.environ.get("IMGFILTER_CORPUS_PICTURES", os.path.join(tempfile.gettempdir(), "imgfilter-corpus"))
TRUE_COLOUR_PLANES = (15, 16, 24, 32)


def corpus_folder():
    """The folder of IMG files, or None when none is given."""
    given = os.environ.get("IMGFILTER_CORPUS") or os.environ.get("IMGFILTER_CORPUS_DIR")
    if not given:
        return None
    folder = os.path.join(os.environ.get("IMGFILTER_SOURCE_DIR", os.getcwd()), given)
    files = os.path.join(folder, "files")
    return files if os.path.isdir(files) else folder


# ---- what the header says ---------------------------------------------------

class Header:
    """The facts of an IMG header that the table records and that decide
    how strictly the peers' colours are compared."""

    def __init__(self, data):
        self.short = len(data) < 16
        words = struct.unpack(">8H", data[:16]) if not self.short else (0,) * 8
        self.words, self.planes = words[1], words[2]
        self.width, self.height = words[6], words[7]
        self.variant, self.palette = self._classify(data)
        self.true_colour = self.planes in TRUE_COLOUR_PLANES or self.variant == "nine-word-bgr"

    def _classify(self, data):
        """(variant, whether the header carries colours of its own)."""
        colours = 1 << self.planes if 1 <= self.planes <= 8 else 0
        signature = data[16:20] if len(data) >= 22 and self.words >= 11 else b""
        word_after = struct.unpack(">H", data[20:22])[0] if signature else 0
        if self.short:
            return "-", False
        if self.words == 8:
            return "plain", False
        if self.words == 9 and len(data) >= 18:
            return ("nine-word-bgr" if struct.unpack(">H", data[16:18])[0] == 3 else "nine-word"), False
        if signature == b"XIMG":
            return "ximg", word_after == 0 and colours != 0 and self.words >= 11 + 3 * colours
        if signature == b"STTT":
            return "sttt", colours != 0 and min(word_after, self.words - 11) != 0
        if signature == b"TIMG":
            return "timg", False
        if colours != 0 and colours <= 16 and self.words == 9 + colours:
            return "hyperpaint", True
        return ("nine-word" if self.words == 9 else "extended"), False

    def delivered_depth(self):
        if self.true_colour:
            return 24
        return 1 if self.planes == 1 else 4 if self.planes <= 4 else 8

    def colour_count(self):
        return 0 if self.true_colour else 1 << self.planes


# ---- pictures -----------------------------------------------------------------

def parse_pnm(data):
    """(width, height, rgb bytes) of a raw PBM, PGM or PPM, levels scaled
    to 0-255; None for anything else."""
    fields, pos = [], 2
    wanted = 2 if data[:2] == b"P4" else 3
    if data[:2] not in (b"P4", b"P5", b"P6"):
        return None
    while len(fields) < wanted:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    pos += 1  # the one whitespace byte before the raster
    width, height = fields[0], fields[1]
    raster = data[pos:]
    if data[:2] == b"P4":
        # Each row's bits as digits, a set bit (ink) black.
        stride = (width + 7) // 8
        if len(raster) < stride * height:
            return None
        row_digits = "0%db" % (8 * stride)
        digits = "".join(format(int.from_bytes(raster[y * stride:(y + 1) * stride], "big"), row_digits)[:width]
                         for y in range(height)).encode()
        ink_black = bytes(0 if v == b"1"[0] else 255 for v in range(256))
        return width, height, grey_to_rgb(digits.translate(ink_black))
    maxval = fields[2]
    channels = 1 if data[:2] == b"P5" else 3
    if maxval > 255 or len(raster) < width * height * channels:
        return None
    levels = raster[:width * height * channels]
    if maxval != 255:
        scale = bytes((v * 255 + maxval // 2) // maxval if v <= maxval else 255 for v in range(256))
        levels = levels.translate(scale)
    return width, height, grey_to_rgb(levels) if channels == 1 else bytes(levels)


def grey_to_rgb(levels):
    """Grey levels as red, green and blue bytes."""
    rgb = bytearray(3 * len(levels))
    rgb[0::3] = rgb[1::3] = rgb[2::3] = levels
    return bytes(rgb)


def run_peer(peer, path):
    """The peer's picture as (width, height, rgb bytes), or None."""
    if peer == "ffmpeg":
        command = ["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "image2pipe",
                   "-c:v", "ppm", "-pix_fmt", "rgb24", "-"]
    else:
        command = ["gemtopnm", path]
    done = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    if done.returncode != 0 or not done.stdout:
        return None
    return parse_pnm(done.stdout)


def pixels(rgb):
    return zip(rgb[0::3], rgb[1::3], rgb[2::3])


def one_to_one(ours, theirs):
    """True when every colour of ours stands for exactly one of theirs and
    the other way round."""
    pairs = set(zip(pixels(ours), pixels(theirs)))
    return len(pairs) == len({a for a, _ in pairs}) == len({b for _, b in pairs})


def agreement(header, ours, theirs):
    if theirs is None:
        return "peer-fails"
    if ours is None or theirs[:2] != ours[:2]:
        return "differs"
    if theirs[2] == ours[2]:
        return "same"
    own_colours = header.palette or header.true_colour
    return "structure" if not own_colours and one_to_one(ours[2], theirs[2]) else "differs"


def differing_share(ours, theirs):
    """The share of pixels whose colours differ, for the report."""
    if ours is None or theirs is None or ours[:2] != theirs[:2]:
        return None
    count = sum(1 for a, b in zip(pixels(ours[2]), pixels(theirs[2])) if a != b)
    return count / max(1, ours[0] * ours[1])


def top_lines(theirs, ours):
    """The peer's picture cut to as many lines as ours holds, so that the
    lines before a truncated file's end are compared."""
    if theirs is None or ours is None or theirs[:2] == ours[:2] or theirs[0] != ours[0]:
        return theirs
    width, height = ours[:2]
    return (width, height, theirs[2][:width * height * 3]) if theirs[1] > height else theirs


def write_ppm(path, picture):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % picture[:2] + picture[2])


# ---- one file -------------------------------------------------------------------

def decode(path, *options):
    done = subprocess.run([DECODER, *options, path], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("%s %s: exit %d: %s" % (DECODER, path, done.returncode, done.stderr.strip()))
    return done.stdout.strip()


class Examined:
    """What the module and the peers make of one file."""

    def __init__(self, folder, name):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            self.header = Header(f.read(1024))
        ppm = os.path.join(PICTURES, name + ".ours.ppm")
        self.line = decode(path, "--ppm", ppm)
        self.small_buffer_line = decode(path, "--read-buffer", "8")
        self.picture = None  # ours: all lines, or those before a truncated file's end
        self.digest_in_ppm = None
        if os.path.exists(ppm):
            with open(ppm, "rb") as f:
                self.picture = parse_pnm(f.read())
            self.digest_in_ppm = hashlib.sha256(self.picture[2]).hexdigest()
            os.remove(ppm)
        h = self.header
        self.row = {"file": name, "variant": h.variant, "planes": str(h.planes) if not h.short else "-",
                    "width": str(h.width), "height": str(h.height), "outcome": self.outcome(), "note": ""}
        self.shares = {}
        for peer in PEERS:
            theirs = top_lines(run_peer(peer, path), self.picture)
            self.row[peer] = agreement(h, self.picture, theirs)
            self.shares[peer] = differing_share(self.picture, theirs)
            if peer == "ffmpeg" and self.row[peer] == "differs" and theirs and self.picture:
                write_ppm(os.path.join(PICTURES, name + ".ours.ppm"), self.picture)
                write_ppm(os.path.join(PICTURES, name + ".ffmpeg.ppm"), theirs)

    def outcome(self):
        words = self.line.split(" ")
        return "ok " + words[5] if words[0] == "ok" else self.line

    def reported(self):
        """(width, height, depth, colours) the decoder reported, or None."""
        words = self.line.split(" ")
        return tuple(int(w) for w in words[1:5]) if words[0] == "ok" else None


def examine_all(folder):
    os.makedirs(PICTURES, exist_ok=True)
    for stale in os.listdir(PICTURES):
        if stale.endswith(".ppm"):
            os.remove(os.path.join(PICTURES, stale))
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".img"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        return list(pool.map(lambda n: Examined(folder, n), names))


# ---- the table ------------------------------------------------------------------

def read_table():
    rows = {}
    with open(TABLE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines[1:]:
        fields = line.split("\t")
        row = dict(zip(COLUMNS, fields + [""] * (len(COLUMNS) - len(fields))))
        rows[row["file"]] = row
    return rows


RECHECK = "re-check: "


def write_table(examined, old):
    """Writes the table; returns the files whose notes are to be re-checked."""
    compared = [c for c in COLUMNS if c != "note"]
    lines = ["\t".join(COLUMNS)]
    changed = []
    for e in examined:
        row = dict(e.row)
        before = old.get(row["file"])
        if before:
            row["note"] = before["note"]
            if any(before[c] != row[c] for c in compared):
                changed.append(row["file"])
                if row["note"] and not row["note"].startswith(RECHECK):
                    row["note"] = RECHECK + row["note"]
        lines.append("\t".join(row[c] for c in COLUMNS))
    with open(TABLE, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return changed


def summary(examined):
    decoded = sum(1 for e in examined if e.line.startswith("ok "))
    reasons = {}
    for e in examined:
        if not e.line.startswith("ok "):
            reason = e.row["outcome"].split(" ", 1)[1].split(":")[0]
            reasons[reason] = reasons.get(reason, 0) + 1
    text = ["corpus: %d files, %d decoded, %d refused (%s)" % (
        len(examined), decoded, len(examined) - decoded,
        ", ".join("%s: %d" % kv for kv in sorted(reasons.items())) or "none")]
    for peer in PEERS:
        counts = {}
        for e in examined:
            counts[e.row[peer]] = counts.get(e.row[peer], 0) + 1
        text.append("  %s: %s" % (peer, ", ".join(
            "%s %d" % (k, counts.get(k, 0)) for k in ("same", "structure", "differs", "peer-fails"))))
    for e in examined:
        if e.row["ffmpeg"] == "differs":
            share = e.shares["ffmpeg"]
            text.append("  differs from ffmpeg: %s (planes %s, %s%s)" % (
                e.row["file"], e.row["planes"], e.row["variant"],
                ", %.1f%% of pixels" % (100 * share) if share is not None else ""))
    return "\n".join(text)


# ---- the tests --------------------------------------------------------------------

class Corpus(unittest.TestCase):
    """Each test lists every file that breaks it, not just the first."""
    examined = []

    @classmethod
    def setUpClass(cls):
        cls.examined = examine_all(corpus_folder())
        print(summary(cls.examined), file=sys.stderr)

    def assertNone(self, breaches, what):
        if breaches:
            self.fail("%s (%d):\n  %s" % (what, len(breaches), "\n  ".join(breaches)))

    def test_outcomes_and_agreements_are_those_of_the_table(self):
        table = read_table()
        names = {e.row["file"] for e in self.examined}
        breaches = ["%s: in the table, not in the folder" % n for n in sorted(set(table) - names)]
        for e in self.examined:
            expected = table.get(e.row["file"])
            if expected is None:
                breaches.append("%s: not in the table (run with --update)" % e.row["file"])
                continue
            breaches += ["%s: %s is %r, the table says %r" % (e.row["file"], c, e.row[c], expected[c])
                         for c in COLUMNS[1:-1] if e.row[c] != expected[c]]
        self.assertNone(breaches, "files that differ from %s" % os.path.basename(TABLE))

    def test_module_keeps_its_own_rules(self):
        self.assertNone(["%s: %s" % (e.row["file"], e.line) for e in self.examined if e.line.startswith("fault")],
                        "files that show a fault of the module")

    def test_digest_is_that_of_the_picture_and_sizes_are_the_headers(self):
        breaches = []
        for e in self.examined:
            if not e.line.startswith("ok "):
                continue
            h = e.header
            expected = (h.width, h.height, h.delivered_depth(), h.colour_count())
            if e.row["outcome"] != "ok " + e.digest_in_ppm:
                breaches.append("%s: digest %s, the PPM's %s" % (e.row["file"], e.row["outcome"], e.digest_in_ppm))
            if e.reported() != expected:
                breaches.append("%s: width, height, depth, colours %s, the header says %s" % (
                    e.row["file"], e.reported(), expected))
        self.assertNone(breaches, "pictures other than the decoder reports")

    def test_read_buffer_of_eight_bytes_reads_the_same(self):
        self.assertNone(["%s: %s, with 4096 bytes %s" % (e.row["file"], e.small_buffer_line, e.line)
                         for e in self.examined if e.small_buffer_line != e.line],
                        "files read differently through an 8-byte buffer")


def main():
    update = "--update" in sys.argv[1:] or os.environ.get("IMGFILTER_CORPUS_UPDATE") == "1"
    folder = corpus_folder()
    if folder is None:
        print("skipped: no corpus folder (set IMGFILTER_CORPUS or the CMake option IMGFILTER_CORPUS_DIR)")
        return SKIPPED
    if not os.path.isdir(folder):
        print("the corpus folder %s does not exist" % folder, file=sys.stderr)
        return 1
    if update:
        examined = examine_all(folder)
        changed = write_table(examined, read_table() if os.path.exists(TABLE) else {})
        print(summary(examined))
        print("wrote %s; rows that changed (check their notes): %s" % (TABLE, " ".join(changed) or "none"))
        return 0
    argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a != "--update"]
    result = unittest.main(argv=argv, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
