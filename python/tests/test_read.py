"""pagesfilter.read: every corpus document as the tool's --json has it, the
Document's own view of it, failures and bad arguments."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import pagesfilter
from conftest import cli_json_lines, compare_fields


@pytest.mark.parametrize("ghost, document_order",
                         [(False, False), (True, False), (False, True), (True, True)])
def test_every_corpus_document_equals_the_tools_json_line(
        cli, corpus_paths, ghost, document_order):
    want = cli_json_lines(cli, corpus_paths, ghost=ghost,
                          document_order=document_order)
    errors = 0
    for path, line in zip(corpus_paths, want):
        doc = pagesfilter.read(path, ghost=ghost, document_order=document_order)
        compare_fields(doc.to_dict(), line)
        errors += line["error"] is not None
    # The corpus holds documents of other kinds: both outcomes are compared.
    assert 0 < errors < len(corpus_paths)


def test_the_dict_serialises_to_the_tools_bytes(cli, corpus_paths):
    """json.dumps of to_dict() in the compact form is the tool's line itself,
    byte for byte, so that a JSON Lines file written from Python is one the
    tool could have written."""
    run = subprocess.run(
        [str(cli), "--json", "-q", "-j", "1", *corpus_paths],
        stdout=subprocess.PIPE, check=False, timeout=120)
    want = run.stdout.decode("utf-8").splitlines()
    got = [json.dumps(pagesfilter.read(p).to_dict(), ensure_ascii=False,
                      separators=(",", ":")) for p in corpus_paths]
    assert got == want


def test_document_view_agrees_with_its_dict(corpus_paths):
    read = 0
    for path in corpus_paths:
        doc = pagesfilter.read(path)
        d = doc.to_dict()
        assert doc.file == path == d["file"]
        assert doc.file_bytes == os.fsencode(path)
        assert doc.error == d["error"]
        assert doc.text == d["text"]
        assert [(p.id, p.name, p.value) for p in doc.properties] == [
            (p["id"], p["name"], p["value"]) for p in d["properties"]]
        assert [[(r.text, r.ghost) for r in para] for para in doc.paragraphs] == [
            [(r["text"], r["ghost"]) for r in para["runs"]] for para in d["paragraphs"]]
        # Each paragraph's part and cell are those of its dict.
        for para, want in zip(doc.paragraphs, d["paragraphs"]):
            assert para.part == want.get("part")
            cell = want.get("cell")
            assert para.cell == (None if cell is None else pagesfilter.Cell(
                cell["table"], cell["row"], cell["column"]))
        if doc.error is None:
            read += 1
            # Every run holds text; the text form is made of the same text.
            for para in doc.paragraphs:
                assert all(run.text for run in para)
    assert read > 0


def test_convenience_properties():
    """The metadata document of the corpus: numbered properties and the
    named copyright."""
    root = os.environ.get("PAGES_CORPUS_DIR")
    path = pathlib.Path(root or "", "pages09", "pages4-file.pages")
    if not path.exists():
        pytest.skip("no metadata document in the corpus")
    doc = pagesfilter.read(path)  # an os.PathLike
    assert doc.error is None
    by_id = {}
    for p in doc.properties:
        by_id.setdefault((p.id, p.name), []).append(p.value)
    assert doc.title == "\n".join(by_id[(6, None)])
    assert doc.authors == by_id[(4, None)]
    assert doc.keywords == by_id[(2, None)]
    assert doc.comment == "\n".join(by_id[(1, None)])
    assert doc.copyright == "\n".join(by_id[(500, "copyright")])
    assert doc.projects == by_id.get((39, None), [])
    assert pagesfilter.Property(6, None, doc.title) in doc.properties
    assert "Property(id=6, name=None" in repr(doc.properties[0])


def test_a_document_without_properties_has_none_of_them(tmp_path):
    doc = pagesfilter.read(tmp_path / "missing.pages")
    assert doc.error == "no such file"
    assert (doc.title, doc.comment, doc.copyright) == (None, None, None)
    assert (doc.authors, doc.keywords, doc.projects) == ([], [], [])
    assert doc.paragraphs == [] and doc.text == ""


def test_failures_give_a_document_with_the_tools_error(cli, tmp_path):
    (tmp_path / "empty.pages").write_bytes(b"")
    (tmp_path / "junk.pages").write_bytes(b"PK\x03\x04 not really a zip" * 10)
    (tmp_path / "folder.pages").mkdir()
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling.pages")
    os.mkfifo(tmp_path / "pipe.pages")
    paths = [str(tmp_path / n) for n in
             ("empty.pages", "junk.pages", "folder.pages", "dangling.pages",
              "pipe.pages", "absent.pages")]
    want = cli_json_lines(cli, paths)
    for path, line in zip(paths, want):
        doc = pagesfilter.read(path)
        assert doc.error, path
        compare_fields(doc.to_dict(), line)


def test_a_plain_folder_has_the_tools_message_for_it(cli, tmp_path):
    # Folders the tool searches and finds no document in: the module says
    # what the tool says of them; the same folder named as a document keeps
    # the message of a document without its member, as the tool's has it.
    plain = tmp_path / "plain"
    (plain / "inner").mkdir(parents=True)
    (plain / "notes.txt").write_text("not a document")
    empty = tmp_path / "empty"
    empty.mkdir()
    for folder in (plain, empty, str(empty) + "/"):
        run = subprocess.run([str(cli), "--no-progress", str(folder)],
                             stderr=subprocess.PIPE, check=False, timeout=60)
        assert run.returncode == 1
        assert run.stderr.decode() == f"pagesfilter: {folder}: no documents found\n"
        for doc in (pagesfilter.read(folder),
                    next(pagesfilter.read_many([folder], jobs=1))):
            assert doc.error == "no documents found", folder
            assert doc.paragraphs == [] and doc.text == ""
    named = tmp_path / "named.pages"
    named.mkdir()
    want = cli_json_lines(cli, [str(named)])[0]
    assert "no index.xml" in want["error"]
    compare_fields(pagesfilter.read(named).to_dict(), want)


def test_a_bundle_not_named_as_a_document_is_still_read(tmp_path):
    # The module reads a folder that holds the document's XML whatever its
    # name; only a folder without it is told to be no document.
    source = os.path.join(os.environ["PAGES_SOURCE_DIR"], "sample", "index.xml")
    bundle = tmp_path / "survey"
    bundle.mkdir()
    (bundle / "index.xml").write_bytes(pathlib.Path(source).read_bytes())
    doc = pagesfilter.read(bundle)
    assert doc.error is None
    assert doc.title == "Harbour survey notes"


def test_a_name_that_is_not_utf8(cli, corpus_paths, tmp_path):
    source = next(p for p in corpus_paths if p.endswith("pages4-file.pages"))
    name = os.path.join(os.fsencode(tmp_path), b"caf\xe9.pages")
    os.symlink(os.path.abspath(source), name)
    want = cli_json_lines(cli, [name])[0]
    assert "file_bytes" in want
    for given in (name, os.fsdecode(name)):  # bytes, and str with escapes
        doc = pagesfilter.read(given)
        assert doc.file_bytes == name
        assert "\ufffd" in doc.file
        compare_fields(doc.to_dict(), want)


@pytest.mark.parametrize("path, error", [
    (None, TypeError), (3, TypeError), (True, TypeError), (2.5, TypeError),
    (["a.pages"], TypeError), ("", ValueError), (b"", ValueError),
    ("a\0b.pages", ValueError), (b"a\0b.pages", ValueError),
])
def test_bad_paths_raise(path, error):
    with pytest.raises(error):
        pagesfilter.read(path)


@pytest.mark.parametrize("value", [1, 0, "yes", None])
@pytest.mark.parametrize("flag", ["ghost", "document_order"])
def test_flags_must_be_bools(flag, value, corpus_paths):
    with pytest.raises(TypeError, match=flag):
        pagesfilter.read(corpus_paths[0], **{flag: value})
    with pytest.raises(TypeError, match=flag):
        pagesfilter.read_many(corpus_paths[:1], **{flag: value})


def test_stored_order_paragraphs_have_no_part_and_stay_lists_of_runs(corpus_paths):
    """document_order=True gives paragraphs without part and cell; a
    Paragraph is still the sequence of runs it was."""
    read = 0
    for path in corpus_paths:
        doc = pagesfilter.read(path, document_order=True)
        for para in doc.paragraphs:
            assert para.part is None and para.cell is None
            runs = para.runs
            assert len(para) == len(runs)
            assert list(para) == runs and para == runs and para == tuple(runs)
            if runs:
                read += 1
                assert para[0] == runs[0] and para[-1] == runs[-1]
                assert para[::-1] == runs[::-1]
                assert para != runs[:-1] + [pagesfilter.Run("\0", True)]
                with pytest.raises(IndexError):
                    para[len(runs)]
            assert repr(para).startswith("Paragraph([")
            assert repr(para).endswith("part=None, cell=None)")
    assert read > 0
    cell = pagesfilter.Cell(1, 2, 3)
    assert (cell.table, cell.row, cell.column) == (1, 2, 3)
    assert cell == pagesfilter.Cell(1, 2, 3) != pagesfilter.Cell(1, 2, 4)
    assert hash(cell) == hash(pagesfilter.Cell(1, 2, 3))
    assert repr(cell) == "Cell(table=1, row=2, column=3)"


def test_help_and_stubs_describe_the_api():
    for name in ("read", "read_many", "load_library", "library_path"):
        assert name + "(" in getattr(pagesfilter, name).__doc__
    assert pagesfilter.Document.to_dict.__doc__.startswith("to_dict(")
    assert issubclass(pagesfilter.FilterLibraryError, ImportError)
    stub = pathlib.Path(__file__).parent.parent / "pagesfilter.pyi"
    text = stub.read_text()
    public = [n for n in dir(pagesfilter) if not n.startswith("_")]
    for name in public:
        assert name in text, f"the stub lacks {name}"
    # The stub is valid Python.
    compile(text, str(stub), "exec")


def _fresh(code, env):
    return subprocess.run([sys.executable, "-c", code], env=env,
                          capture_output=True, text=True, timeout=60)


def test_library_override_and_failures():
    """PAGESFILTER_LIBRARY and load_library() win over the search, as the
    tool's variable and --library do; a library that cannot be loaded is a
    FilterLibraryError naming why and by which rule."""
    env = dict(os.environ, PAGESFILTER_LIBRARY="/nonexistent/libpagesfilter.so")
    run = _fresh(
        "import pagesfilter\n"
        "try:\n"
        "    pagesfilter.read('x.pages')\n"
        "except ImportError as e:\n"
        "    print(type(e).__name__, e)\n", env)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("FilterLibraryError cannot load the filter "
                                 "/nonexistent/libpagesfilter.so")
    assert "(found through PAGESFILTER_LIBRARY)" in run.stdout

    found = pagesfilter.load_library()
    assert found == pagesfilter.library_path() and os.path.isfile(found)
    with pytest.raises(pagesfilter.FilterLibraryError, match="found through load_library"):
        pagesfilter.load_library("/nonexistent/libpagesfilter.so")
    # A failed load keeps the library loaded before.
    assert pagesfilter.library_path() == found
    assert pagesfilter.load_library(found) == found
    with pytest.raises(TypeError):
        pagesfilter.load_library(7)


def test_load_library_replaces_the_filter_documents_are_read_with(
        corpus_paths, tmp_path):
    """A filter loaded after another one reads the documents from then on:
    the one before is let go (no longer mapped) and the text stays."""
    first = pagesfilter.load_library()
    copy = tmp_path / "libpagesfilter.so"
    copy.write_bytes(pathlib.Path(first).read_bytes())
    document = next(p for p in corpus_paths if p.endswith("testPages.pages"))
    run = subprocess.run(
        [sys.executable, "-c",
         "import sys, pagesfilter\n"
         "maps = lambda: open('/proc/self/maps').read()\n"
         "first, copy, doc = sys.argv[1:]\n"
         "text = pagesfilter.read(doc).text\n"
         "assert text and first in maps()\n"
         "assert pagesfilter.load_library(copy) == copy\n"
         "assert pagesfilter.library_path() == copy\n"
         "assert pagesfilter.read(doc).text == text\n"
         "assert [d.text for d in pagesfilter.read_many([doc], jobs=1)] == [text]\n"
         "assert first not in maps() and copy in maps(), 'still the first'\n"
         "print('replaced')\n", first, str(copy), document],
        capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "replaced\n"
