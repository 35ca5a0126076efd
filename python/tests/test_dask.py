"""The Dask example on a real cluster: a LocalCluster of two worker
processes, every socket on 127.0.0.1, reads the whole corpus into JSON Lines
that equal the tool's --json output; the cluster is shut down after, within
a bounded time."""

import os
import signal
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")
import dask_corpus  # noqa: E402

from conftest import cli_json_lines  # noqa: E402

LIMIT_SECONDS = 150


@pytest.fixture
def deadline():
    """Ends the test with a failure, not a hang, if the cluster stalls."""
    def expired(signum, frame):
        raise TimeoutError(f"the cluster test took more than {LIMIT_SECONDS} s")

    old = signal.signal(signal.SIGALRM, expired)
    signal.alarm(LIMIT_SECONDS)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, old)


def _listening(process):
    sockets = []
    for p in [process, *process.children(recursive=True)]:
        try:
            sockets += [c.laddr for c in p.connections(kind="inet")
                        if c.status == psutil.CONN_LISTEN]
        except psutil.NoSuchProcess:
            pass
    return sockets


def test_local_cluster_run_equals_the_tools_json_lines(cli, corpus_paths, tmp_path, deadline,
                                                        capsys):
    # The worker processes import the module and the example as this one does.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(Path(dask_corpus.__file__).parent), *sys.path[1:]])
    want = cli_json_lines(cli, corpus_paths)
    out = tmp_path / "out"
    me = psutil.Process()
    start = time.perf_counter()
    cluster = dask_corpus.local_cluster(2, local_directory=str(tmp_path / "work"))
    try:
        with distributed.Client(cluster, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            workers = client.scheduler_info()["workers"]
            assert len(workers) == 2
            addresses = [cluster.scheduler_address, *workers]
            assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses
            pids = set(client.run(os.getpid).values())
            assert len(pids) == 2 and os.getpid() not in pids
            listening = _listening(me)
            assert listening, "no listening socket found"
            assert all(addr.ip == "127.0.0.1" for addr in listening), listening

            parts = dask_corpus.write_json_lines(corpus_paths, str(out), partitions=4)
            # Every worker took part.
            assert len(parts) == 4
    finally:
        cluster.close(timeout=60)
    elapsed = time.perf_counter() - start

    lines = []
    for part in parts:
        lines += Path(part).read_text(encoding="utf-8").splitlines()
    got = [__import__("json").loads(line) for line in lines]
    assert got == want
    # The lines are the tool's bytes too.
    run = __import__("subprocess").run(
        [str(cli), "--json", "-q", "-j", "1", *corpus_paths],
        stdout=__import__("subprocess").PIPE, timeout=120)
    assert "\n".join(lines) + "\n" == run.stdout.decode("utf-8")
    # Shut down: the worker processes are gone.
    for pid in pids:
        assert not psutil.pid_exists(pid) or psutil.Process(pid).status() == psutil.STATUS_ZOMBIE
    with capsys.disabled():
        print(f"\nLocalCluster of 2 processes over {len(corpus_paths)} documents: "
              f"{elapsed:.2f} s with start and shutdown")


@pytest.mark.parametrize("address, refused", [
    ("tcp://10.0.0.1:8786", True),
    ("10.0.0.1:8786", True),
    ("tcp://scheduler.example:8786", True),
    ("tcp://[2001:db8::1]:8786", True),
    ("tcp://127.0.0.1:8786", False),
    ("tcp://[::1]:8786", False),
    ("tcp://localhost:8786", False),
    ("tls://10.0.0.1:8786", False),
])
def test_plain_tcp_outside_the_loopback_is_told_apart(address, refused):
    assert dask_corpus.plain_tcp_off_loopback(address) is refused


def test_a_plain_tcp_scheduler_elsewhere_is_refused_before_connecting(tmp_path, capsys):
    with pytest.raises(SystemExit) as exit:
        dask_corpus.main(["--scheduler", "tcp://10.0.0.1:8786", "--output-dir",
                          str(tmp_path / "out"), "doc.pages"])
    assert exit.value.code == 2
    assert "plain TCP address outside this machine" in capsys.readouterr().err
    assert not (tmp_path / "out").exists()


def test_tls_options_go_together(tmp_path, capsys):
    with pytest.raises(SystemExit):
        dask_corpus.main(["--scheduler", "tls://10.0.0.1:8786", "--tls-ca-file", "ca.pem",
                          "--output-dir", str(tmp_path / "out"), "doc.pages"])
    assert "go together" in capsys.readouterr().err
