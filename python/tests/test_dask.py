"""mboxfilter.dask on a distributed.LocalCluster of 4 worker processes: its
rows against one scan of each mailbox (Mailbox.to_pandas), with small
blocksizes so that there are many ranges and seams, crafted seams that do
not hold (the second step), several mailboxes at once, a gzip file, the bag
of raw messages, and the errors."""
import gzip
import os
import shutil
import subprocess
import sys

import pytest

pytest.importorskip("pandas", reason="mboxfilter.dask needs pandas (python3-pandas)")
pytest.importorskip("dask.dataframe", reason="mboxfilter.dask needs dask (python3-dask)")
distributed = pytest.importorskip("distributed", reason="the cluster tests need distributed (python3-distributed)")

import pandas as pd  # noqa: E402

import mboxfilter  # noqa: E402
import mboxfilter.dask as md  # noqa: E402
from conftest import SOURCE, corpus_mailboxes  # noqa: E402
from test_mailbox import SEAMS  # noqa: E402


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    # The workers are new processes: they find this tree's package and the
    # build's library through the environment.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(SOURCE, "python")] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                       local_directory=str(tmp_path_factory.mktemp("dask-workers")))
    c = distributed.Client(cluster)
    try:
        yield c
    finally:
        c.close()
        cluster.close()


def one_scan(path, fields=()):
    with mboxfilter.Mailbox(path, fields=fields) as box:
        return box.to_pandas()


def assert_equal_one_scan(frame, paths, fields=()):
    """frame's rows, mailbox by mailbox in the order given, are one scan's."""
    assert list(frame["mailbox"].unique()) == [os.path.abspath(p) for p in paths if len(one_scan(p))]
    for p in paths:
        got = frame[frame["mailbox"] == os.path.abspath(p)].drop(columns=["mailbox"]).reset_index(drop=True)
        pd.testing.assert_frame_equal(got, one_scan(p, fields), check_dtype=True)


def first_step_alone(path, blocksize):
    """The first step's rows joined without the second: offsets only."""
    size = os.path.getsize(path)
    offsets = []
    for start in range(0, size, blocksize):
        columns, _, _ = mboxfilter._mailbox._scan_range(path, start, min(size, start + blocksize))
        offsets.extend(columns.starts)
    return offsets


@pytest.mark.parametrize("name", sorted(SEAMS))
def test_crafted_seams_equal_one_scan(name, write_mailbox, client):
    path = write_mailbox(name + ".mbox", SEAMS[name])
    for blocksize in (97, 1000, 4096):
        df = md.read_mbox(path, blocksize=blocksize, fields=["Content-Length"])
        assert df.npartitions == -(-len(SEAMS[name]) // blocksize)
        assert_equal_one_scan(client.compute(df).result(), [path], ["Content-Length"])
    if name in ("content_length", "wrong_content_length"):
        # Ranges joined without the second step would be wrong here.
        assert first_step_alone(path, 97) != one_scan(path)["offset"].tolist()


def test_generated_and_several_mailboxes(tmp_path, client):
    generator = os.path.join(SOURCE, "bench", "gen_mailbox.py")
    paths = []
    for flags in ([], ["--content-length"], ["--crlf"]):
        path = tmp_path / ("gen%s.mbox" % "".join(flags))
        subprocess.run([sys.executable, generator, "--size", "300K", "--profile", "mixed", "--seed", "11"] + flags
                       + [str(path)], check=True)
        paths.append(str(path))
    df = md.read_mbox(paths, blocksize="16KiB", fields=["Message-ID"])
    assert df.npartitions == sum(-(-os.path.getsize(p) // 16384) for p in paths)
    frame = client.compute(df).result()
    assert_equal_one_scan(frame, paths, ["Message-ID"])
    # A glob gives the same mailboxes, sorted.
    again = client.compute(md.read_mbox(str(tmp_path / "gen*.mbox"), blocksize="16KiB")).result()
    assert sorted(again["mailbox"].unique()) == sorted(os.path.abspath(p) for p in paths)


@pytest.mark.skipif(not corpus_mailboxes(), reason="the shared corpus is absent")
def test_corpus_equals_one_scan(tmp_path, client):
    paths = []
    for i, source in enumerate(corpus_mailboxes()):
        paths.append(str(tmp_path / ("%03d.mbox" % i)))
        shutil.copyfile(source, paths[-1])
    frame = client.compute(md.read_mbox(paths, blocksize="256KiB")).result()
    assert_equal_one_scan(frame, paths)


def test_bag_holds_each_message_as_it_lies(sample, tmp_path, client):
    data = open(sample, "rb").read()
    bag = md.read_mbox_bag(sample, blocksize=300)
    rows = one_scan(sample)
    items = client.compute(bag).result()
    assert len(items) == len(rows) == 5
    # Each separator line and the message after it, in order: the mailbox.
    rebuilt = b"".join(data[s:o] + item for s, o, item in zip(rows["separator"], rows["offset"], items))
    assert rebuilt == data
    assert [mboxfilter_subject(i) for i in items] == rows["subject"].tolist()


def mboxfilter_subject(raw):
    import email
    import email.policy

    subject = email.message_from_bytes(raw, policy=email.policy.default)["Subject"]
    return str(subject) if subject is not None else None


def test_gzip_is_one_partition(sample, tmp_path, client):
    packed = tmp_path / "sample.mbox.gz"
    packed.write_bytes(gzip.compress(open(sample, "rb").read()))
    df = md.read_mbox(str(packed), blocksize=100)
    assert df.npartitions == 1
    frame = client.compute(df).result()
    got = frame.drop(columns=["mailbox"]).reset_index(drop=True)
    pd.testing.assert_frame_equal(got, one_scan(sample))


def test_errors(sample, tmp_path, client):
    with pytest.raises(mboxfilter.OpenError, match="no such|No such"):
        md.read_mbox(str(tmp_path / "absent.mbox"))
    with pytest.raises(mboxfilter.OpenError, match="no mailbox matches"):
        md.read_mbox(str(tmp_path / "none-*.mbox"))
    with pytest.raises(ValueError):
        md.read_mbox(sample, blocksize=0)
    # Written to after the graph was made: refused, not rows of two versions.
    df = md.read_mbox(sample, blocksize=300)
    with open(sample, "ab") as f:
        f.write(b"\nFrom z@example.org Mon Jan  1 10:00:00 2024\nSubject: late\n\nx\n")
    with pytest.raises(mboxfilter.ChangedError, match="written to"):
        client.compute(df).result()
