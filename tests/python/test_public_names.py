"""The package's public names: __all__, what `from imgfilter import *`
gives, and every name docs/python.md gives the package."""
import inspect
import os
import re

import imgfilter
from conftest import SOURCE_DIR


def test_star_import_gives_exactly_all_and_every_name_exists():
    assert len(set(imgfilter.__all__)) == len(imgfilter.__all__)
    assert all(hasattr(imgfilter, name) for name in imgfilter.__all__)
    star = {}
    exec("from imgfilter import *", star)
    del star["__builtins__"]
    assert sorted(star) == sorted(imgfilter.__all__)
    assert "contextlib" not in star and "_binding" not in star  # helper imports stay out


def test_all_holds_every_documented_and_every_public_definition():
    with open(os.path.join(SOURCE_DIR, "docs", "python.md"), encoding="utf-8") as page:
        documented = set(re.findall(r"\bimgfilter\.([A-Za-z]\w*)", page.read())) - {"pillow"}
    assert documented and documented <= set(imgfilter.__all__)
    defined_here = {name for name, value in vars(imgfilter).items()
                    if not name.startswith("_") and (inspect.isfunction(value) or inspect.isclass(value))
                    and value.__module__ == "imgfilter"}
    assert defined_here <= set(imgfilter.__all__)
