"""pagesfilter.read_many in a process's life: fork() while an iterator
lives, Ctrl-C while it waits, jobs capped as the tool caps -j, and paths
taken from their iterable as reading goes."""

import itertools
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pagesfilter


def _reader_threads():
    """The worker threads of read_many in this process, by their name."""
    count = 0
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                count += f.read().strip() == "pagesfilter-job"
        except FileNotFoundError:
            pass  # ended meanwhile
    return count


@pytest.fixture(scope="module")
def sample(corpus_paths):
    return next(p for p in corpus_paths if p.endswith("testPages.pages"))


@pytest.fixture(scope="module")
def large_document(tmp_path_factory):
    """A document folder whose reading takes a while: the sample's second
    paragraph many times over."""
    source = os.path.join(os.environ["PAGES_SOURCE_DIR"], "sample", "index.xml")
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = next(i for i, line in enumerate(lines) if "The survey boat" in line)
    lines[at:at + 1] = [lines[at]] * 150000
    doc = tmp_path_factory.mktemp("large") / "large.pages"
    doc.mkdir()
    (doc / "index.xml").write_text("\n".join(lines), encoding="utf-8")
    return str(doc)


def _run(code, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


# ---------------------------------------------------------------------------
# fork()


def test_a_forked_child_neither_joins_nor_waits_for_the_parents_threads(sample):
    """A child forked while an iterator lives: its next() fails at once
    with a clear error, it ends normally (the iterator dropped at exit
    joins nothing), and it can read documents of its own; the parent's
    iterator goes on."""
    run = _run(f"""
        import os, sys, warnings
        import pagesfilter
        warnings.simplefilter("ignore", DeprecationWarning)  # fork + threads
        paths = [{sample!r}] * 40
        it = pagesfilter.read_many(paths, jobs=4)
        first = next(it)
        pid = os.fork()
        if pid == 0:
            try:
                next(it)
                print("child: next() gave a document")
            except RuntimeError as e:
                print("child:", e)
            print("child threads:", it.threads)
            print("child read:", pagesfilter.read(paths[0]).error)
            print("child read_many:",
                  [d.error for d in pagesfilter.read_many(paths[:3], jobs=2)])
            other = pagesfilter.read_many(paths, jobs=3)  # a fork in a fork
            sys.stdout.flush()
            sys.exit(0)  # both iterators are dropped at exit
        _, status = os.waitpid(pid, 0)
        print("child status:", os.waitstatus_to_exitcode(status))
        rest = list(it)
        print("parent:", 1 + len(rest), all(d.error is None for d in rest))
        """)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "child: this read_many() iterator was made before fork(): its threads "
        "are the parent's; call read_many() again in this process",
        "child threads: 0",
        "child read: None",
        "child read_many: [None, None, None]",
        "child status: 0",
        "parent: 40 True",
    ]


def test_a_child_that_never_touches_the_iterator_exits_cleanly(sample):
    run = _run(f"""
        import os, warnings
        import pagesfilter
        warnings.simplefilter("ignore", DeprecationWarning)
        it = pagesfilter.read_many([{sample!r}] * 40, jobs=8)
        next(it)
        pid = os.fork()
        if pid == 0:
            raise SystemExit(3)  # the interpreter ends, the iterator with it
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
        """)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "3\n"


# ---------------------------------------------------------------------------
# Signals


def test_ctrl_c_interrupts_a_wait_at_once_and_stops_the_workers(large_document):
    """SIGINT while next() waits for a long document raises
    KeyboardInterrupt well before the document would have been read, and
    the workers end with it."""
    start = time.perf_counter()
    assert pagesfilter.read(large_document).error is None
    one_read = time.perf_counter() - start

    it = pagesfilter.read_many([large_document] * 4, jobs=2)
    sent = []

    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.1, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        next(it)
    raised = time.perf_counter()
    timer.join()
    assert it.threads == 0
    assert _reader_threads() == 0
    with pytest.raises(StopIteration):
        next(it)
    waited = raised - sent[0]
    print(f"\nKeyboardInterrupt {waited * 1000:.0f} ms after SIGINT; one read of "
          f"the document takes {one_read * 1000:.0f} ms")
    assert waited < one_read / 2


# ---------------------------------------------------------------------------
# Jobs and paths


def test_jobs_are_capped_as_the_tool_caps_them(sample):
    cap = 4 * os.cpu_count()
    paths = [sample] * (cap + 20)
    with pagesfilter.read_many(paths, jobs=1024) as it:
        assert it.threads == cap
        assert _reader_threads() == cap
    assert "four times the cores" in pagesfilter.read_many.__doc__


def test_paths_are_taken_as_reading_goes(sample):
    """An iterable of a million paths (or an endless one) is taken only a
    window ahead of the documents given."""
    taken = 0

    def paths(limit):
        nonlocal taken
        for _ in range(limit):
            taken += 1
            yield sample

    it = pagesfilter.read_many(paths(1_000_000), jobs=2)
    assert taken <= 8  # the window: 4 * jobs
    docs = list(itertools.islice(it, 50))
    assert len(docs) == 50 and all(d.error is None for d in docs)
    assert 50 <= taken <= 50 + 8
    it.close()

    endless = pagesfilter.read_many(itertools.repeat(sample), jobs=3)
    assert len(list(itertools.islice(endless, 30))) == 30
    endless.close()
    assert _reader_threads() == 0


def test_a_bad_path_later_on_is_raised_in_its_place(sample, tmp_path):
    def failing():
        yield from [sample] * 20
        raise OSError("the source of paths failed")

    cases = [
        ([sample] * 20 + [5, sample], TypeError),
        ([sample] * 20 + [b"", sample], ValueError),
        (failing(), OSError),
    ]
    for paths, error in cases:
        it = pagesfilter.read_many(paths, jobs=2)
        got = []
        with pytest.raises(error):
            for doc in it:
                got.append(doc.file)
        assert got == [sample] * 20
        assert it.threads == 0
        with pytest.raises(StopIteration):
            next(it)
    # Among the first paths taken: at the call, as before.
    with pytest.raises(TypeError):
        pagesfilter.read_many([sample, 5], jobs=2)
    assert _reader_threads() == 0
