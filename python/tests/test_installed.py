"""The module as installed: cmake --install of this build into a scratch
prefix, imported by a fresh interpreter from another folder, finds the
prefix's filter (also once the prefix is moved); alone, it fails with the
list of places it looked in."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import pagesfilter

PROBE = r"""
import json, sys
import pagesfilter
doc = pagesfilter.read(sys.argv[1])
maps = open("/proc/self/maps").read().split()
loaded = sorted({m for m in maps if m.endswith(".so") and
                 ("libpagesfilter" in m or "libquorvane" in m)})
print(json.dumps({"module": pagesfilter.__file__,
                  "library": pagesfilter.library_path(),
                  "loaded": loaded, "doc": doc.to_dict()}))
"""


def _install(build, prefix):
    for component in ("libraries", "python"):
        run = subprocess.run(
            ["cmake", "--install", str(build), "--prefix", str(prefix),
             "--component", component],
            capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stdout + run.stderr


def _probe(module_dir, doc, cwd):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PAGESFILTER_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(module_dir)
    return subprocess.run([sys.executable, "-c", PROBE, doc], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=60)


def test_installed_module_from_a_scratch_prefix(tmp_path, corpus_paths):
    build = os.environ.get("PAGES_BUILD_DIR")
    if not build:
        pytest.skip("PAGES_BUILD_DIR is not set (the tests run through ctest)")
    prefix = tmp_path / "prefix"
    _install(build, prefix)
    modules = list(prefix.glob("lib/python3*/*-packages/pagesfilter*.so"))
    assert len(modules) == 1, list(prefix.rglob("*"))
    module_dir = modules[0].parent
    assert (module_dir / "pagesfilter.pyi").is_file()

    doc = os.path.abspath(next(p for p in corpus_paths if p.endswith("testPages.pages")))
    want = pagesfilter.read(doc).to_dict()
    assert want["error"] is None
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    moved = tmp_path / "moved"
    for root in (prefix, moved):
        if root is moved:
            prefix.rename(moved)
            module_dir = moved / module_dir.relative_to(prefix)
        run = _probe(module_dir, doc, elsewhere)
        assert run.returncode == 0, run.stderr
        got = json.loads(run.stdout)
        assert Path(got["module"]).parent == module_dir
        # The filter and the reader service it loads, both the prefix's.
        assert Path(got["library"]).resolve().is_relative_to(root.resolve())
        assert len(got["loaded"]) == 2, got["loaded"]
        for lib in got["loaded"]:
            assert Path(lib).resolve().is_relative_to(root.resolve()), lib
        assert got["doc"] == want

    # The module alone: no filter beside it nor below its prefix.
    installed = pagesfilter.library_search().splitlines()[-1].split(". ", 1)[1]
    if os.path.exists(installed):
        pytest.skip(f"a filter is installed at {installed}")
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(next(module_dir.glob("pagesfilter*.so")), alone)
    run = _probe(alone, doc, elsewhere)
    assert run.returncode != 0
    last = run.stderr.strip().splitlines()
    assert any(line.startswith("pagesfilter.FilterLibraryError: the filter library "
                               "libpagesfilter.so was not found; looked for it in:")
               for line in last), run.stderr
    assert pagesfilter.library_search() in run.stderr
