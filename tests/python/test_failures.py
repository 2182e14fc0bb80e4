"""Failures: truncated, foreign and hostile files raise the package's
exception with imgconv's words and the module's result, never crash; an
exception or a failure leaves nothing behind (the memory kernel of a bytes
source is gone, so a later path is read from disk)."""
import io
import os
import pathlib
import random
import struct
import threading

import pytest
from PIL import Image, UnidentifiedImageError

import imgfilter
import imgfilter.pillow  # noqa: F401 - registers the format
from conftest import SAMPLES, VARIANTS, ImgconvFailed, imgconv_decode, run_imgconv


def header(planes=1, width=16, height=2, words=8, version=1, pattern=2):
    return struct.pack(">8H", version, words, planes, pattern, 85, 85, width, height)


def damaged_files(folder, bullseye):
    data = pathlib.Path(bullseye).read_bytes()
    files = {
        "truncated.img": (data[:200], -7),
        "header-only.img": (data[:16], -7),
        "short.img": (data[:10], -7),
        "empty.img": (b"", -7),
        "text.img": (b"this is a text file, not a picture\n", -9),
        "png.img": (b"\x89PNG\r\n\x1a\n" + bytes(40), -9),
        "nine-planes.img": (header(planes=9) + bytes(8), -9),
        "version-4.img": (header(version=4) + bytes(8), -9),
    }
    for name, (content, _) in files.items():
        (folder / name).write_bytes(content)
    return {str(folder / name): result for name, (_, result) in files.items()}


def test_failures_say_what_imgconv_says(tmp_path, bullseye):
    for path, result in damaged_files(tmp_path, bullseye).items():
        with pytest.raises(ImgconvFailed) as imgconv:
            imgconv_decode(path, tmp_path)
        with pytest.raises(imgfilter.ImgfilterError) as failure:
            imgfilter.decode(path)
        assert (str(failure.value), failure.value.result) == (str(imgconv.value), result), path
    missing = str(tmp_path / "missing.img")
    with pytest.raises(ImgconvFailed) as imgconv:
        imgconv_decode(missing, tmp_path)
    with pytest.raises(imgfilter.ImgfilterError) as failure:
        imgfilter.info(missing)
    assert str(failure.value) == str(imgconv.value)
    assert failure.value.errno == 2 and isinstance(failure.value, OSError)


def test_pillow_skips_foreign_files_and_raises_on_damaged_ones(tmp_path, bullseye):
    damaged = damaged_files(tmp_path, bullseye)
    for path, result in damaged.items():
        if result == -9 or os.path.getsize(path) < 16:
            with pytest.raises(UnidentifiedImageError):
                Image.open(path, formats=["IMG"])
        else:
            with pytest.raises(imgfilter.ImgfilterError, match="truncated: ends in line"):
                Image.open(path).load()


HOSTILE = {
    # A huge picture with no data: refused at its first line, nothing of
    # its claimed size allocated.
    "huge-8plane": (header(planes=8, width=65535, height=65535) + b"\x80\x01", -7),
    "huge-truecolour": (header(planes=24, width=65535, height=65535, words=11) + b"XIMG\0\0", -7),
    # A header longer than the file.
    "long-header": (header(words=0x7FFF) + bytes(8), -7),
    # An XIMG palette cut short by the file's end.
    "ximg-cut": (header(planes=8, words=11 + 3 * 256) + b"XIMG\0\0" + bytes(30), -7),
    # Runs of every kind past the line, and a replication past the height.
    "runs-past-the-line": (header(width=9, height=3) + b"\x00\xff\x80\x30" + b"\xff" * 48 + b"\x00\x00\xff\xff\x85", 1),
    "no-pattern": (header(pattern=0, width=8, height=1) + b"\x00\x05\x01\x00\x00\xff\x09\x7f", 1),
    "timg-long-pattern": (header(planes=15, words=11, pattern=300, width=8, height=1) + b"TIMG\0\0", -9),
    "zero-height": (header(height=0) + bytes(4), 1),
}


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_headers(name):
    data, result = HOSTILE[name]
    try:
        picture = imgfilter.decode(data, name=name, max_pixels=None)  # the module's own defences
    except imgfilter.ImgfilterError as failure:
        assert failure.result == result, str(failure)
        assert str(failure).startswith(name + ": ")
        return
    assert result == 1
    assert len(picture.pixels) == picture.height * picture.line_bytes


def mutations(count, seed):
    """Files made from the samples and variants by flipping, cutting and
    inserting bytes."""
    chance = random.Random(seed)
    sources = [pathlib.Path(path).read_bytes() for path in SAMPLES + VARIANTS]
    for _ in range(count):
        data = bytearray(chance.choice(sources))
        for _ in range(chance.randint(1, 6)):
            where = chance.randrange(max(1, len(data)))
            action = chance.randrange(4)
            if action == 0 and data:
                data[where] = chance.randrange(256)
            elif action == 1:
                data[where:where] = chance.randbytes(chance.randint(1, 8))
            elif action == 2:
                del data[where : where + chance.randint(1, 8)]
            else:
                data = data[: chance.randrange(len(data) + 1)]
        yield bytes(data)


def test_damaged_files_never_crash():
    outcomes = {"decoded": 0, "refused": 0}
    for data in mutations(600, seed=16):
        try:
            picture = imgfilter.decode(data)
            assert len(picture.pixels) == picture.height * picture.line_bytes
            outcomes["decoded"] += 1
        except imgfilter.ImgfilterError:
            outcomes["refused"] += 1
        try:
            with Image.open(io.BytesIO(data), formats=["IMG"]) as image:
                image.load()
        except (imgfilter.ImgfilterError, UnidentifiedImageError, Image.DecompressionBombError):
            pass
    assert outcomes["decoded"] > 0 and outcomes["refused"] > 0


def test_nothing_is_left_behind_by_a_failure(bullseye):
    data = pathlib.Path(bullseye).read_bytes()

    def failing(index, line):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError):
        imgfilter.decode(data, failing)
    with pytest.raises(imgfilter.ImgfilterError):
        imgfilter.decode(data[:100])
    with pytest.raises(RuntimeError):
        imgfilter.encode(None, 8, 8, lambda index: failing(index, None))
    # Paths are the system's files again.
    assert imgfilter.decode(bullseye).pixels == imgfilter.decode(data).pixels


def test_threads_each_read_their_own_bytes():
    files = [pathlib.Path(path).read_bytes() for path in SAMPLES]
    expected = [imgfilter.decode(data).pixels for data in files]
    mismatches = []

    def work(index):
        for _ in range(20):
            if imgfilter.decode(files[index % len(files)]).pixels != expected[index % len(files)]:
                mismatches.append(index)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert mismatches == []


def test_exact_module_failures_name_the_feature_as_imgconv_does(tmp_path):
    """A file the complete module reads but the exact one fails on says
    which feature it is, in imgconv --exact's words, read from a path or
    from bytes; other failures keep the module's own words."""
    named = 0
    for path in VARIANTS + SAMPLES:
        output = tmp_path / "exact.ppm"
        done = run_imgconv("decode", "--exact", path, str(output))
        if done.returncode == 0:
            imgfilter.decode(path, profile=imgfilter.EXACT)
            continue
        words = done.stderr.strip().removeprefix("imgconv: ")
        with pytest.raises(imgfilter.ImgfilterError) as from_path:
            imgfilter.decode(path, profile=imgfilter.EXACT)
        assert str(from_path.value) == words, path
        with pytest.raises(imgfilter.ImgfilterError) as from_bytes:
            imgfilter.decode(pathlib.Path(path).read_bytes(), profile=imgfilter.EXACT, name=path)
        assert (str(from_bytes.value), from_bytes.value.result) == (words, from_path.value.result), path
        named += "the exact module" in words
    assert named >= 20, f"{named} files fail with a named feature"
    # Truncated whatever reads it: the module's words, not a feature's.
    cut = pathlib.Path(os.path.join(os.path.dirname(VARIANTS[0]), "vr-1plane.img")).read_bytes()[:30]
    with pytest.raises(imgfilter.ImgfilterError) as truncated:
        imgfilter.decode(cut, profile=imgfilter.EXACT, name="cut.img")
    assert "truncated" in str(truncated.value) and "exact module" not in str(truncated.value)
