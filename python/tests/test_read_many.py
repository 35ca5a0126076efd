"""pagesfilter.read_many: input order under one and many jobs, worker
threads that really read side by side, early ends and bad arguments."""

import os
import threading
import time

import pytest

import pagesfilter


def _lines(docs):
    return [d.to_dict() for d in docs]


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
def batch(corpus_paths):
    """200 documents: the corpus over and over, failures among them, so
    that a mix-up of order shows as a wrong document in a place."""
    return [corpus_paths[i % len(corpus_paths)] for i in range(200)]


@pytest.fixture(scope="module")
def expected(batch):
    one = {p: pagesfilter.read(p).to_dict() for p in set(batch)}
    return [one[p] for p in batch]


@pytest.mark.parametrize("jobs", [1, 8])
def test_order_and_results_are_those_of_read(batch, expected, jobs):
    got = _lines(pagesfilter.read_many(batch, jobs=jobs))
    assert [g["file"] for g in got] == batch
    assert got == expected


def test_eight_jobs_read_side_by_side(batch, expected, capsys):
    """Eight threads are started and reading; the times of one and of eight
    jobs are printed (the machine decides them, so they are not checked)."""
    assert _reader_threads() == 0
    it = pagesfilter.read_many(batch, jobs=8)
    assert it.threads == 8
    assert _reader_threads() == 8
    first = next(it)
    it.close()
    assert it.threads == 0
    assert first.to_dict() == expected[0]
    assert _reader_threads() == 0

    times = {}
    for jobs in (1, 8):
        start = time.perf_counter()
        got = _lines(pagesfilter.read_many(batch, jobs=jobs))
        times[jobs] = time.perf_counter() - start
        assert got == expected
    with capsys.disabled():  # shown in ctest's output too
        print(f"\nread_many over {len(batch)} documents: 1 job {times[1]:.3f} s, "
              f"8 jobs {times[8]:.3f} s ({times[1] / times[8]:.2f}x) on "
              f"{len(os.sched_getaffinity(0))} cores")


def test_read_releases_the_gil(batch, expected, capsys):
    """read() from eight Python threads at once gives every document right;
    its time beside one thread's is printed."""
    results = [None] * len(batch)

    def work(k):
        for i in range(k, len(batch), 8):
            results[i] = pagesfilter.read(batch[i]).to_dict()

    start = time.perf_counter()
    for i, p in enumerate(batch):
        results[i] = pagesfilter.read(p).to_dict()
    one = time.perf_counter() - start
    assert results == expected
    results = [None] * len(batch)
    start = time.perf_counter()
    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    eight = time.perf_counter() - start
    assert results == expected
    with capsys.disabled():
        print(f"\nread() over {len(batch)} documents: 1 Python thread {one:.3f} s, "
              f"8 Python threads {eight:.3f} s ({one / eight:.2f}x)")


def test_inputs_of_every_kind(corpus_paths):
    paths = corpus_paths[:6]
    want = _lines(pagesfilter.read(p) for p in paths)
    # A generator, bytes and path objects, and the default jobs.
    assert _lines(pagesfilter.read_many(p for p in paths)) == want
    mixed = [os.fsencode(paths[0]), *paths[1:3],
             *(__import__("pathlib").Path(p) for p in paths[3:])]
    assert _lines(pagesfilter.read_many(mixed, jobs=3)) == want
    assert list(pagesfilter.read_many([], jobs=4)) == []
    ghost = _lines(pagesfilter.read_many(paths, jobs=2, ghost=True))
    assert ghost == _lines(pagesfilter.read(p, ghost=True) for p in paths)
    stored = _lines(pagesfilter.read_many(paths, jobs=2, document_order=True))
    assert stored == _lines(pagesfilter.read(p, document_order=True) for p in paths)


def test_an_unfinished_iteration_ends_cleanly(batch):
    with pagesfilter.read_many(batch, jobs=4) as it:
        assert next(it).file == batch[0]
    assert it.threads == 0
    with pytest.raises(StopIteration):
        next(it)
    # Dropped without close: the threads end with the iterator.
    it = pagesfilter.read_many(batch, jobs=4)
    next(it)
    assert _reader_threads() == 4
    del it
    assert _reader_threads() == 0
    # Run to the end, the threads end too.
    it = pagesfilter.read_many(batch[:5], jobs=2)
    assert len(list(it)) == 5 and it.threads == 0
    assert _reader_threads() == 0
    # No more threads than documents.
    with pagesfilter.read_many(batch[:3], jobs=8) as it:
        assert it.threads == 3


def test_failures_stay_in_their_place(corpus_paths, tmp_path):
    good = next(p for p in corpus_paths if p.endswith("testPages.pages"))
    paths = [good, str(tmp_path / "absent.pages"), good]
    docs = list(pagesfilter.read_many(paths, jobs=3))
    assert [d.error for d in docs] == [None, "no such file", None]


@pytest.mark.parametrize("kwargs, error", [
    ({"paths": "a.pages"}, TypeError),
    ({"paths": b"a.pages"}, TypeError),
    ({"paths": __import__("pathlib").Path("a.pages")}, TypeError),
    ({"paths": 5}, TypeError),
    ({"paths": [1]}, TypeError),
    ({"paths": ["a.pages", ""]}, ValueError),
    ({"paths": [], "jobs": 0}, ValueError),
    ({"paths": [], "jobs": -2}, ValueError),
    ({"paths": [], "jobs": 1025}, ValueError),
    ({"paths": [], "jobs": 2 ** 70}, ValueError),
    ({"paths": [], "jobs": True}, TypeError),
    ({"paths": [], "jobs": 2.0}, TypeError),
    ({"paths": [], "jobs": "4"}, TypeError),
    ({"paths": [], "ghost": 1}, TypeError),
])
def test_bad_arguments_raise_at_the_call(kwargs, error):
    with pytest.raises(error):
        pagesfilter.read_many(**kwargs)
