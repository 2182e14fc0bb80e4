"""The installed package: `cmake --install` of this build into a fresh
prefix, then Debian's Python with only that tree on its path finds the
package, the host library and the module, and converts a sample; and the
documented way to use it from a build tree."""
import glob
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

BUILD_DIR = os.environ.get("IMGFILTER_BUILD_DIR")
# cmake and the compiler are no programs of ours: no sanitizer runtime for them.
PLAIN = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


def installed(tmp_path):
    """The prefix that `cmake --install` of this build filled."""
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], env=PLAIN,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return prefix


@pytest.mark.skipif(not BUILD_DIR or not shutil.which("cmake"), reason="no build folder to install")
def test_installed_package_converts_a_sample(tmp_path):
    prefix = installed(tmp_path)
    (package,) = glob.glob(str(prefix / "**" / "imgfilter" / "__init__.py"), recursive=True)
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("IMGFILTER_", "PYTHON"))}
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(package))
    sample = os.path.join(SOURCE_DIR, "samples", "bullseye-1plane.img")
    script = (
        "import sys; from PIL import Image; import imgfilter.pillow, imgfilter._binding as b; "
        f"Image.open({sample!r}).save('b.png'); print(b.library()._name)"
    )
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().startswith(str(prefix))
    from PIL import Image

    import imgfilter.pillow  # noqa: F401 - registers the format

    with Image.open(tmp_path / "b.png") as converted, Image.open(sample) as original:
        assert converted.convert("1").tobytes() == original.tobytes()


@pytest.mark.skipif(not BUILD_DIR or not shutil.which("cmake") or not shutil.which("cc"), reason="no build folder or compiler")
def test_installed_headers_compile_a_host(tmp_path):
    # A host built against the installed tree alone: every header the C API
    # includes must be installed with it.
    prefix = installed(tmp_path)
    (header,) = glob.glob(str(prefix / "**" / "imgfilter" / "host" / "imgfilter_host.h"), recursive=True)
    include = os.path.dirname(os.path.dirname(header))
    source = tmp_path / "host.c"
    source.write_text('#include "host/imgfilter_host.h"\nint main(void) { return imghostDefaultInkThreshold() > 0 ? 0 : 1; }\n')
    compiled = subprocess.run(["cc", "-std=c11", "-fsyntax-only", "-I", include, str(source)], env=PLAIN,
                              capture_output=True, text=True, timeout=60)
    assert compiled.returncode == 0, compiled.stderr


def test_the_documented_build_tree_command_works(tmp_path):
    """docs/python.md's command for a build tree, run as it stands with
    this build's host library in place of build/release's: a fresh
    process, its own PYTHONPATH, the sample converted to a PNG."""
    with open(os.path.join(SOURCE_DIR, "docs", "python.md"), encoding="utf-8") as document:
        text = document.read()
    found = re.search(r"\$ (PYTHONPATH=\S+ IMGFILTER_HOST_LIBRARY=\S+ \S+ -c '[^']*')", text)
    assert found, "docs/python.md has no build-tree command"
    command = found.group(1).replace("build/release/libimgfilter-host.so", os.environ["IMGFILTER_HOST_LIBRARY"])
    shutil.copytree(os.path.join(SOURCE_DIR, "samples"), tmp_path / "samples")
    os.symlink(os.path.join(SOURCE_DIR, "python"), tmp_path / "python")
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "IMGFILTER_HOST_LIBRARY")}
    done = subprocess.run(["sh", "-c", command], cwd=tmp_path, env=environment, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "b.png", "rb") as written:
        assert written.read(8) == b"\x89PNG\r\n\x1a\n"
