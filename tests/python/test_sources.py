"""Where files come from: a path names a regular file of the system's,
refused at once when it is a FIFO, a device or a folder and never cut
short at a NUL byte; and a call made inside another's callback reads and
writes its own files, not the memory kernel of the call around it."""
import json
import os
import subprocess
import sys

import pytest

import imgfilter

# Run in a child, killed if it waits: a FIFO that were opened would wait
# for a writer for ever.
CHILD = r"""
import json, sys, imgfilter
outcomes = []
for path in sys.argv[1:]:
    for call in (imgfilter.info, imgfilter.decode):
        try:
            call(path)
            outcomes.append("read")
        except imgfilter.ImgfilterError as failure:
            outcomes.append([str(failure), failure.result, failure.errno])
print(json.dumps(outcomes))
"""


def test_paths_that_are_no_regular_file_are_refused_at_once(tmp_path):
    fifo = tmp_path / "fifo.img"
    os.mkfifo(fifo)
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(fifo), "/dev/null", str(tmp_path)],
                              capture_output=True, text=True, timeout=60)
    finally:
        fifo.unlink()
    assert done.returncode == 0, done.stderr
    kinds = [f"{fifo}: a FIFO", "/dev/null: a device"]
    expected = [[f"cannot read {kind}, not a regular file (give its bytes to read it)", -10, None] for kind in kinds]
    expected.append([f"cannot read {tmp_path}: Is a directory", -10, 21])
    assert json.loads(done.stdout) == [outcome for outcome in expected for _ in range(2)]


def test_a_nul_byte_in_a_path_is_refused(tmp_path, bullseye):
    cut = tmp_path / "picture.img"
    cut.write_bytes(open(bullseye, "rb").read())
    held = str(cut) + "\0.png"
    for call in (imgfilter.info, imgfilter.decode, lambda path: imgfilter.encode(path, 8, 1, b"\0")):
        with pytest.raises(ValueError, match="NUL"):
            call(held)
    assert os.listdir(tmp_path) == ["picture.img"]
    assert imgfilter.decode(cut).height == 96


def test_calls_inside_a_bytes_decode_use_the_system_files(tmp_path, bullseye):
    data = open(bullseye, "rb").read()
    inner = tmp_path / "inner.img"
    seen = {}

    def row_that_asks_for_a_missing_file(index):
        # A failure of a nested call is no failure of this save's close.
        with pytest.raises(imgfilter.ImgfilterError):
            imgfilter.info(tmp_path / "missing.img")
        return b"\xa5"

    def nested(index, line):
        if index == 0:
            imgfilter.encode(inner, 8, 3, row_that_asks_for_a_missing_file)
            seen["info"] = imgfilter.info(inner)
            seen["sample"] = imgfilter.decode(bullseye).pixels
            seen["bytes"] = imgfilter.encode(None, 8, 1, b"\x0f")

    imgfilter.decode(data, nested)
    assert (seen["info"].width, seen["info"].height) == (8, 3)
    assert imgfilter.decode(inner).pixels == b"\xa5" * 3
    assert seen["sample"] == imgfilter.decode(data).pixels
    assert imgfilter.decode(seen["bytes"]).pixels == b"\x0f"
