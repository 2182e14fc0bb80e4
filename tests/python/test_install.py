"""The installed package: `cmake --install` of this build into a fresh
prefix, then Debian's Python with only that tree on its path finds the
package, the host library and the module, and converts a sample."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

BUILD_DIR = os.environ.get("IMGFILTER_BUILD_DIR")


@pytest.mark.skipif(not BUILD_DIR or not shutil.which("cmake"), reason="no build folder to install")
def test_installed_package_converts_a_sample(tmp_path):
    prefix = tmp_path / "prefix"
    # cmake is no program of ours: no sanitizer runtime for it.
    plain = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], env=plain,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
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
