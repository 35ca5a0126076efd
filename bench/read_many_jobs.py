#!/usr/bin/env python3
"""Time of pagesfilter.read_many over many paths at several jobs.

  PYTHONPATH=build/release/python bench/read_many_jobs.py [DOC] [COUNT]

Reads COUNT (default 10,000) copies of the path DOC (default: a corpus
document; a path that does not exist shows the cost of the machinery
alone) with jobs 16, 60, 256 and 1024 and prints the time of each, and the
threads read_many started (jobs are capped at four times the cores).
"""
import os
import sys
import time

import pagesfilter

here = os.path.dirname(os.path.abspath(__file__))
doc = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    here, "..", "..", "shared", "corpus", "pages09", "testPages.pages")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
paths = [doc] * count
pagesfilter.read(doc)  # the library loaded first
for jobs in (16, 60, 256, 1024):
    start = time.perf_counter()
    it = pagesfilter.read_many(paths, jobs=jobs)
    threads = it.threads
    n = sum(1 for _ in it)
    took = time.perf_counter() - start
    print(f"read_many over {n} paths: jobs={jobs} ({threads} threads) "
          f"{took:.2f} s", flush=True)
