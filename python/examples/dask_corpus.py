"""Reads a corpus of Pages documents on a Dask cluster into JSON Lines.

Each worker process reads its share of the paths in process with
pagesfilter.read(); every document becomes the line the tool's --json
output has for it, and the lines are written as numbered part files
(part-000000.jsonl, ...) whose concatenation in name order is the corpus
in input order.

One machine, a cluster of local worker processes on the loopback interface:

    python3 dask_corpus.py --workers 4 --output-dir out DOC.pages...

Many machines: the same code with the address of a running scheduler
(dask-scheduler, with dask-worker on each machine; every worker needs
pagesfilter installed and the documents at the same paths):

    python3 dask_corpus.py --scheduler tls://10.0.0.1:8786 --tls-ca-file ca.pem \\
        --tls-cert client.pem --tls-key client-key.pem --output-dir out \\
        --files-from paths.txt

A Dask worker runs whatever functions its scheduler hands it, so a scheduler
that other machines reach must speak TLS with certificates of a CA of your
own (scheduler and workers started with the matching --tls-* options):
without them anyone who reaches its port can run code on every worker. The
example refuses a plain tcp:// address outside the loopback unless
--insecure-tcp says that the network is trusted.
"""

import argparse
import ipaddress
import json
import os
import sys
import tempfile
from urllib.parse import urlsplit

import dask.bag as db
from distributed import Client, LocalCluster

import pagesfilter


def read_document(path, ghost=False):
    """The document's line of the tool's --json output, as a dict."""
    return pagesfilter.read(path, ghost=ghost).to_dict()


def json_line(document):
    """The dict as the tool writes it: compact, UTF-8 kept as it is."""
    return json.dumps(document, ensure_ascii=False, separators=(",", ":"))


def corpus_lines(paths, partitions=None, ghost=False):
    """A bag of the JSON lines of paths, in input order."""
    paths = list(paths)
    if partitions is None:
        partitions = max(1, min(len(paths), 100))
    bag = db.from_sequence(paths, npartitions=partitions)
    return bag.map(read_document, ghost=ghost).map(json_line)


def part_name(index):
    return f"{index:06d}"


def write_json_lines(paths, output_dir, partitions=None, ghost=False):
    """Reads paths on the current Dask client and writes their JSON lines
    into output_dir; returns the part files in order."""
    os.makedirs(output_dir, exist_ok=True)
    lines = corpus_lines(paths, partitions=partitions, ghost=ghost)
    written = lines.to_textfiles(os.path.join(output_dir, "part-*.jsonl"),
                                 name_function=part_name, last_endline=True)
    return sorted(written)


def local_cluster(workers, threads=1, local_directory=None):
    """Worker processes on this machine, every address on 127.0.0.1. The
    scheduler and the workers serve HTTP (health, metrics, a dashboard where
    Bokeh is installed) whatever is asked; those servers are bound to the
    loopback too, on free ports. pagesfilter releases the GIL while it
    reads, so threads of one worker read side by side as well."""
    return LocalCluster(
        n_workers=workers,
        threads_per_worker=threads,
        processes=True,
        host="127.0.0.1",
        scheduler_port=0,
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        local_directory=local_directory or tempfile.gettempdir(),
    )


def plain_tcp_off_loopback(address):
    """True for a scheduler address that would carry the cluster's traffic,
    code included, unencrypted and unauthenticated past this machine: a
    tcp:// (or schemeless) address whose host is not a loopback one."""
    if "://" not in address:
        address = "tcp://" + address
    parts = urlsplit(address)
    if parts.scheme != "tcp":
        return False  # tls://, or inproc:// and ucx:// which Dask checks itself
    host = parts.hostname or ""
    if host == "localhost":
        return False
    try:
        return not ipaddress.ip_address(host).is_loopback
    except ValueError:
        return True  # a name: it may resolve anywhere


def scheduler_security(args):
    """The TLS settings of the client from the --tls-* options, or None."""
    given = [args.tls_ca_file, args.tls_cert, args.tls_key]
    if not any(given):
        return None
    if not all(given):
        raise ValueError("--tls-ca-file, --tls-cert and --tls-key go together")
    from distributed.security import Security
    return Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                    tls_client_key=args.tls_key, require_encryption=True)


def _paths(args):
    paths = list(args.paths)
    if args.files_from:
        with open(args.files_from, encoding="utf-8", errors="surrogateescape") as f:
            paths += [line.rstrip("\n") for line in f if line.rstrip("\n")]
    return paths


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="*", help="documents to read")
    parser.add_argument("--files-from", help="a file of document paths, one a line")
    parser.add_argument("--output-dir", required=True, help="where the part files go")
    parser.add_argument("--scheduler", help="address of a running scheduler")
    parser.add_argument("--tls-ca-file", help="the CA that signed the cluster's certificates")
    parser.add_argument("--tls-cert", help="this client's certificate")
    parser.add_argument("--tls-key", help="this client's private key")
    parser.add_argument("--insecure-tcp", action="store_true",
                        help="allow a plain tcp:// scheduler outside the loopback")
    parser.add_argument("--workers", type=int, default=2,
                        help="local worker processes when no scheduler is given")
    parser.add_argument("--threads", type=int, default=1, help="threads per local worker")
    parser.add_argument("--partitions", type=int, help="partitions of the paths")
    parser.add_argument("--ghost", action="store_true", help="ghost text in \"text\"")
    args = parser.parse_args(argv)
    paths = _paths(args)
    if not paths:
        parser.error("no document given")
    try:
        security = scheduler_security(args)
    except ValueError as e:
        parser.error(str(e))
    if args.scheduler and plain_tcp_off_loopback(args.scheduler) and not args.insecure_tcp:
        parser.error(f"{args.scheduler} is a plain TCP address outside this machine: anyone "
                     "who reaches it can run code on the workers; use tls:// with --tls-ca-file, "
                     "--tls-cert and --tls-key, or say --insecure-tcp on a trusted network")
    if args.scheduler:
        client, cluster = Client(args.scheduler, security=security), None
    else:
        cluster = local_cluster(args.workers, args.threads)
        client = Client(cluster)
    try:
        parts = write_json_lines(paths, args.output_dir, args.partitions, args.ghost)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for part in parts:
        print(part)
    return 0


if __name__ == "__main__":
    sys.exit(main())
