"""Shared pieces of the module's tests: the tool of the same build, the
corpus of real documents, and the tool's JSON lines to compare with."""

import json
import os
import subprocess
from pathlib import Path

import pytest

CORPUS_FOLDERS = ("pages09", "real", "other")


def _env_path(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (the tests run through ctest)")
    return Path(value)


@pytest.fixture(scope="session")
def cli():
    path = _env_path("PAGES_CLI")
    assert path.is_file(), path
    return path


@pytest.fixture(scope="session")
def corpus_paths():
    """Every document of the corpus (files and bundles), in a fixed order,
    the documents that are not of the XML generation among them."""
    root = _env_path("PAGES_CORPUS_DIR")
    paths = []
    for folder in CORPUS_FOLDERS:
        d = root / folder
        if d.is_dir():
            paths += sorted(str(p) for p in d.iterdir())
    if not paths:
        pytest.skip(f"no corpus at {root}")
    return paths


def cli_json_lines(cli, paths, ghost=False, env=None, document_order=False):
    """The tool's --json line of each path, parsed, in input order."""
    args = [str(cli), "--json", "-q", "-j", "1", "--files-from", "-"]
    if ghost:
        args.append("--ghost")
    if document_order:
        args.append("--document-order")
    run = subprocess.run(
        args,
        input=b"".join(os.fsencode(p) + b"\n" for p in paths),
        stdout=subprocess.PIPE,
        env=env,
        check=False,
        timeout=120,
    )
    assert run.returncode in (0, 1), run.returncode
    lines = run.stdout.decode("utf-8").splitlines()
    assert len(lines) == len(paths)
    return [json.loads(line) for line in lines]


def compare_fields(got, want):
    """Compares two JSON objects of a document field by field, so that a
    failure names the field (and the paragraph) that differs."""
    assert list(got) == list(want), "fields or their order differ"
    for field in want:
        if field == "paragraphs":
            assert len(got[field]) == len(want[field]), "paragraph count"
            for i, (g, w) in enumerate(zip(got[field], want[field])):
                assert g == w, f"{want['file']}: paragraph {i}"
        else:
            assert got[field] == want[field], f"{want['file']}: field {field}"
