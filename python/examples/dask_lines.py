"""The smallest Dask run over documents: each path read in a worker process,
its tool's --json line written to numbered part files (their concatenation
in name order is the input in order). Usage: dask_lines.py OUT_DIR DOC...
"""
import json
import sys

import dask.bag as db
from distributed import Client, LocalCluster

import pagesfilter


def line(path):
    doc = pagesfilter.read(path).to_dict()
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def main(out_dir, paths):
    with LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0",
                      worker_dashboard_address="127.0.0.1:0") as cluster, \
            Client(cluster):
        db.from_sequence(paths, npartitions=4).map(line).to_textfiles(
            f"{out_dir}/part-*.jsonl", name_function=lambda i: f"{i:06d}",
            last_endline=True)


# The worker processes start from this file anew: without the guard each
# of them would start a cluster of its own.
if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
