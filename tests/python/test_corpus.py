"""The real-file corpus, when a folder is given (IMGFILTER_CORPUS, else
IMGFILTER_CORPUS_DIR; a relative path counts from the project's top
folder; its `files` subfolder when it has one): every file the project's
table (tests/corpus/expected.tsv) lists opens through Pillow as imgconv
decodes it, or fails with imgconv's words, and the picture has the digest
the table keeps."""
import csv
import hashlib
import os

import pytest
from PIL import Image

import imgfilter
import imgfilter.pillow  # noqa: F401 - registers the format
from conftest import SOURCE_DIR, ImgconvFailed, imgconv_decode


def corpus_folder():
    given = os.environ.get("IMGFILTER_CORPUS") or os.environ.get("IMGFILTER_CORPUS_DIR")
    if not given:
        return None
    folder = os.path.join(SOURCE_DIR, given)
    files = os.path.join(folder, "files")
    return files if os.path.isdir(files) else folder


def table():
    with open(os.path.join(SOURCE_DIR, "tests", "corpus", "expected.tsv"), newline="") as stream:
        return list(csv.DictReader(stream, delimiter="\t"))


@pytest.mark.skipif(corpus_folder() is None, reason="no corpus folder given")
def test_corpus_opens_like_imgconv(tmp_path):
    folder = corpus_folder()
    rows = [row for row in table() if os.path.exists(os.path.join(folder, row["file"]))]
    assert rows, f"none of the table's files in {folder}"
    for row in rows:
        path = os.path.join(folder, row["file"])
        try:
            expected = imgconv_decode(path, tmp_path)
        except ImgconvFailed as refusal:
            with pytest.raises(imgfilter.ImgfilterError) as failure:
                Image.open(path).load()
            assert str(failure.value) == str(refusal), row["file"]
            continue
        with Image.open(path) as image:
            rgb = image.convert("RGB").tobytes()
            assert (image.width, image.height, rgb) == expected, row["file"]
        if row["outcome"].startswith("ok "):
            assert hashlib.sha256(rgb).hexdigest() == row["outcome"][3:], row["file"]
