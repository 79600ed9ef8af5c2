"""The package as its users take it: rows against `mboxhost list --json`,
copies against `mboxhost extract`, email objects, dates, further headers,
errors with the library's own message, threads, pandas."""
import datetime
import email.message
import gzip
import os
import shutil
import subprocess
import sys
import threading

import pytest

import mboxfilter
from conftest import SOURCE, corpus_dir, corpus_mailboxes, extracted, listing

UTC = datetime.timezone.utc


def iso(m):
    return m.date.strftime("%Y-%m-%dT%H:%M:%SZ") if m.date is not None else None


def assert_rows_match(box, rows):
    """The package's messages against mboxhost's JSON rows, field by field."""
    messages = list(box)
    assert len(messages) == len(box) == len(rows)
    for m, j in zip(messages, rows):
        assert (m.number, m.offset, m.subject, m.sender, m.date_text, iso(m)) == \
               (j["number"], j["offset"], j["subject"], j["sender"], j["date"] or None, j["date_iso"] or None), j
        assert m.date is None or m.date.tzinfo is not None


# Small mailboxes, each showing one thing the rows must get right.
FIXTURES = {
    "crlf": b"From a@example.org Mon Jan  1 10:00:00 2024\r\nSubject: CR LF\r\nFrom: A <a@example.org>\r\n"
            b"Date: Mon, 1 Jan 2024 10:00:00 +0100\r\n\r\nbody\r\n\r\n"
            b"From b@example.org Tue Jan  2 10:00:00 2024\r\nSubject: second\r\n\r\nx\r\n",
    "encoded": b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\n"
               b" =?ISO-8859-1?Q?_K=F6ln?=\nFrom: =?iso-8859-1?q?Ren=E9e?= <r@example.org>\n\nbody\n",
    "separator_date": b"From a@example.org Wed Jan  3 12:00:00 2024\nSubject: no Date header\n\nx\n",
    "bad_date": b"From a@example.org Wed Jan  3 12:00:00 2024\nSubject: s\nDate: not a date at all\n\nx\n",
    "missing_headers": b"From a@example.org Wed Jan  3 12:00:00 2024\nX-Other: 1\n\nx\n\n"
                       b"From b@example.org Thu Jan  4 12:00:00 2024\nSubject:\nFrom:\n\ny\n",
    "quoted_from": b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: quoting\n\n>From here on\n"
                   b">>From two levels\n\nFrom b@example.org Tue Jan  2 10:00:00 2024\nSubject: after\n\nz\n",
    "empty": b"",
}


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_rows_and_copies_equal_mboxhost(name, write_mailbox, mboxhost):
    path = write_mailbox(name + ".mbox", FIXTURES[name])
    with mboxfilter.Mailbox(path) as box:
        assert_rows_match(box, listing(mboxhost, path))
        for m in box:
            assert m.raw() == extracted(mboxhost, path, [m.number])
        if len(box):
            numbers = list(range(len(box)))[::-1]
            assert box.raw(numbers) == extracted(mboxhost, path, numbers)


def test_sample_rows_dates_and_email(sample, mboxhost):
    with mboxfilter.Mailbox(sample) as box:
        assert_rows_match(box, listing(mboxhost, sample))
        first = box[0]
        assert first.subject == "Grüße aus Köln — Sommerfest 2024"
        assert first.date == datetime.datetime(2024, 1, 1, tzinfo=UTC)
        assert box[1].date == datetime.datetime(2024, 1, 2, 8, 30, tzinfo=UTC)  # +0100 read into UTC
        assert box[1].date_text == "Tue, 2 Jan 2024 09:30:00 +0100"
        assert box[1].timestamp == int(box[1].date.timestamp())
        assert box[4].subject is None  # no Subject header, not the text "None"
        assert box[-1] == box[4] and box[1:3] == [box[1], box[2]]
        for m in box:
            assert m.size == m.end - m.offset and m.separator < m.offset
            msg = m.email()
            assert isinstance(msg, email.message.EmailMessage)
            assert msg["Subject"] == m.subject  # Python's decoding agrees with the filter's
            assert msg["From"] == m.sender
            assert m.raw() == extracted(mboxhost, sample, [m.number])
        assert box[2].email().get_content().startswith("山田です")  # ISO-2022-JP body, parsed by email


def test_separator_date_and_unreadable_date(write_mailbox):
    with mboxfilter.Mailbox(write_mailbox("s.mbox", FIXTURES["separator_date"])) as box:
        assert box[0].date == datetime.datetime(2024, 1, 3, 12, 0, tzinfo=UTC)
    with mboxfilter.Mailbox(write_mailbox("b.mbox", FIXTURES["bad_date"])) as box:
        assert box[0].date is None and box[0].timestamp is None
        assert box[0].date_text == "not a date at all"


def test_further_headers(write_mailbox):
    data = (b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: s\n"
            b"To: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>,\n  bob@example.org\nX-Empty:\n"
            b"Message-ID: <1@x>\n\nbody\n\nFrom b@example.org Tue Jan  2 10:00:00 2024\nto: second@example.org\n\nx\n")
    path = write_mailbox("h.mbox", data)
    with mboxfilter.Mailbox(path, fields=["To", "Message-ID", "X-Empty"]) as box:
        a, b = box
        assert a.header("to") == "Jürgen <j@example.org>, bob@example.org"  # decoded and unfolded
        assert a.header("MESSAGE-ID") == "<1@x>"
        assert a.header("x-empty") == ""  # present and empty
        assert b.header("To") == "second@example.org"
        assert b.header("Message-ID") is None  # absent
        with pytest.raises(KeyError, match="fields="):
            a.header("Cc")
        assert a.as_dict()["To"] == a.header("to")
    with mboxfilter.Mailbox(path) as box:
        with pytest.raises(KeyError):
            box[0].header("To")
    with pytest.raises(mboxfilter.ArgumentError) as e:
        mboxfilter.Mailbox(path, fields=["To:"])
    assert "no header name" in str(e.value) and e.value.status_name == "MBOXHOST_ERR_ARGUMENT"
    with pytest.raises(mboxfilter.ArgumentError):
        mboxfilter.Mailbox(path, fields="To")


def test_gzip_mailbox_is_its_decompressed_mailbox(sample, tmp_path, mboxhost):
    packed = tmp_path / "sample.mbox.gz"
    with open(sample, "rb") as f:
        packed.write_bytes(gzip.compress(f.read()))
    with mboxfilter.Mailbox(str(packed)) as z, mboxfilter.Mailbox(sample) as plain:
        assert list(map(tuple, z)) == list(map(tuple, plain))
        assert z.raw(range(len(z))) == plain.raw(range(len(plain)))


def test_mailbox_without_separator_at_start_warns(write_mailbox, mboxhost):
    path = write_mailbox("w.mbox", b"Subject: stray\n\ntext\n\nFrom a@example.org Mon Jan  1 10:00:00 2024\n"
                                   b"Subject: real\n\nx\n")
    with mboxfilter.Mailbox(path) as box:
        assert box.warnings and all(isinstance(w, str) for w in box.warnings)
        assert_rows_match(box, listing(mboxhost, path))


def test_extract_to_file(sample, tmp_path):
    target = tmp_path / "out.mbox"
    with mboxfilter.Mailbox(sample) as box:
        box.extract([3, 1], str(target))
        assert target.read_bytes() == box.raw([3, 1])
        with pytest.raises(mboxfilter.OutputError) as e:
            box.extract(0, str(target))
        assert e.value.status_name == "MBOXHOST_ERR_EXISTS" and "out.mbox" in str(e.value)
        assert target.read_bytes() == box.raw([3, 1])  # left as it was
        box.extract(box[0], str(target), replace=True)
        assert target.read_bytes() == box[0].raw()
        with pytest.raises(mboxfilter.OutputError) as e:
            box.extract(0, sample, replace=True)
        assert e.value.status_name == "MBOXHOST_ERR_SAME_FILE"


def test_errors_carry_the_library_status_and_message(sample, tmp_path):
    missing = str(tmp_path / "no-such.mbox")
    with pytest.raises(mboxfilter.OpenError) as e:
        mboxfilter.Mailbox(missing)
    assert e.value.status == 4 and e.value.status_name == "MBOXHOST_ERR_OPEN"
    assert "no-such.mbox" in e.value.message and str(e.value) == e.value.message
    assert isinstance(e.value, OSError) and isinstance(e.value, mboxfilter.Error)
    with pytest.raises(mboxfilter.OpenError, match="folder"):
        mboxfilter.Mailbox(str(tmp_path))
    with pytest.raises(mboxfilter.LibraryError, match="no-such-filter"):
        mboxfilter.Mailbox(sample, filter_path=str(tmp_path / "no-such-filter.so"))

    box = mboxfilter.Mailbox(sample)
    with pytest.raises(mboxfilter.NoMessageError) as e:
        box.raw(99)
    assert e.value.status_name == "MBOXHOST_ERR_NO_MESSAGE" and "holds 5 messages" in str(e.value)
    with pytest.raises(IndexError):
        box[5]
    with pytest.raises(mboxfilter.NoMessageError):
        box.raw(-1)
    other = mboxfilter.Mailbox(sample)
    with pytest.raises(mboxfilter.ArgumentError, match="another mailbox"):
        box.raw(other[0])
    other.close()
    box.close()
    assert box.closed and len(box) == 5 and box[0].subject  # the rows stay
    with pytest.raises(mboxfilter.ArgumentError, match="closed"):
        box[0].raw()
    box.close()  # twice is fine


def test_arguments_refused_before_the_library(sample):
    for workers in (0, -1, 1.5, True, 257):
        with pytest.raises(mboxfilter.ArgumentError):
            mboxfilter.Mailbox(sample, workers=workers)
    with mboxfilter.Mailbox(sample, workers=1, index=None) as box:
        for bad in ({"mode": "mh"}, {"mode": "mbox", "name": "%n.eml"}):
            with pytest.raises(mboxfilter.ArgumentError, match="mode|name"):
                box.split("folder", **bad)


def test_index_gives_a_full_scans_rows_after_appends(write_mailbox, mboxhost, tmp_path):
    """index=: the rows kept, and a mailbox that only grew read again from
    its last messages on, give what a fresh scan gives; a gzip file (no
    offsets of its own to resume at) is refused."""
    path = write_mailbox("grows.mbox", FIXTURES["encoded"] + b"\n" + FIXTURES["quoted_from"])
    index = tmp_path / "grows.idx"
    with mboxfilter.Mailbox(path, index=index, fields=["From"]) as box:
        assert_rows_match(box, listing(mboxhost, path))
    assert index.exists()
    for more in (FIXTURES["crlf"].replace(b"\r\n", b"\n"), FIXTURES["missing_headers"]):
        with open(path, "ab") as f:
            f.write(b"\n" + more)
        with mboxfilter.Mailbox(path, index=index, fields=["From"]) as box, \
                mboxfilter.Mailbox(path, fields=["From"]) as fresh:
            assert_rows_match(box, listing(mboxhost, path))
            assert [(m.header("From"), m.raw()) for m in box] == [(m.header("From"), m.raw()) for m in fresh]
    packed = tmp_path / "grows.mbox.gz"
    packed.write_bytes(gzip.compress(open(path, "rb").read()))
    with pytest.raises(mboxfilter.ArgumentError, match="plain file"):
        mboxfilter.Mailbox(packed, index=tmp_path / "packed.idx")


def test_threads_share_nothing_but_the_library(sample):
    """Mailboxes on several threads at once, and one Mailbox's copies from
    several threads (its lock keeps the handle to one at a time)."""
    with mboxfilter.Mailbox(sample) as expected_box:
        expected = [tuple(m) for m in expected_box]
        expected_raw = [m.raw() for m in expected_box]
    results, failures = [[] for _ in range(6)], []
    shared = mboxfilter.Mailbox(sample)

    def work(mine):
        try:
            for _ in range(10):
                with mboxfilter.Mailbox(sample) as box:
                    mine.append([tuple(m) for m in box])
                mine.append([shared.raw(n) for n in range(len(shared))])
        except Exception as e:  # reported below
            failures.append(e)

    threads = [threading.Thread(target=work, args=(r,)) for r in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shared.close()
    assert not failures
    assert results == [[expected, expected_raw] * 10] * 6


def test_library_and_version():
    assert mboxfilter.version() == mboxfilter.__version__
    assert "mboxhost" in mboxfilter.library_path()


def test_to_pandas(sample):
    pd = pytest.importorskip("pandas")
    with mboxfilter.Mailbox(sample, fields=["Message-ID"]) as box:
        df = box.to_pandas()
        assert list(df["subject"]) == [m.subject for m in box]
        assert list(df["offset"]) == [m.offset for m in box]
        assert str(df["date"].dtype) == "datetime64[ns, UTC]"
        assert list(df["date"]) == [pd.Timestamp(m.date) for m in box]
        assert list(df["Message-ID"]) == [m.header("message-id") for m in box]
        assert df["subject"].isna().tolist() == [False] * 4 + [True]


def test_to_pandas_without_pandas(sample, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas now fails
    with mboxfilter.Mailbox(sample) as box:
        with pytest.raises(ImportError, match="needs pandas"):
            box.to_pandas()


@pytest.mark.skipif(not corpus_mailboxes(), reason="the shared corpus is absent")
@pytest.mark.parametrize("path", corpus_mailboxes(), ids=lambda p: p.rsplit("/", 1)[-1])
def test_corpus_equals_mboxhost(path, tmp_path, mboxhost):
    copy = tmp_path / "corpus.mbox"
    with open(path, "rb") as f:
        copy.write_bytes(f.read())
    with mboxfilter.Mailbox(str(copy)) as box:
        assert_rows_match(box, listing(mboxhost, str(copy)))
        if len(box):
            numbers = list(range(len(box)))
            assert box.raw(numbers) == extracted(mboxhost, str(copy), numbers)
            for m in box:
                m.email()  # parses


def test_corpus_listed():
    if corpus_dir() is None:
        pytest.skip("the shared corpus is absent")
    assert corpus_mailboxes()


# ---- workers: the scan in ranges -------------------------------------------------

# Mailboxes whose cuts fall where the ranges' scans must not simply be
# joined: a Content-Length that carries a message over "From " lines (right
# and wrong), a "from -" mailbox, lines that only look like separators.
SEAMS = {
    "content_length": b"".join(
        b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: cl %d\nContent-Length: %d\n\n%s\n"
        % (i, len(body), body)
        for i, body in enumerate([b"x\n\nFrom inside@example.org Mon Jan  1 10:00:00 2024\nnot a message\n" * 4,
                                  b"plain\n", b"\nFrom also@inside Tue Jan  2 10:00:00 2024\n\n" * 9] * 6)),
    "wrong_content_length": b"".join(
        b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: w %d\nContent-Length: %d\n\nbody %d\n\n"
        % (i, 5000 if i % 3 == 0 else 2, i) for i in range(40)),
    "from_dash": b"".join(b"From - Mon Jan  1 10:00:%02d 2024\nSubject: dash %d\n\nline\nFrom - Mon Jan  1 "
                          b"10:00:00 2024\n>From quoted\n\n" % (i % 60, i) for i in range(40)),
    "look_alikes": b"".join(b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: l %d\n\nFrom here\n\n"
                            b"From not a separator\n\n>From q\n\n" % i for i in range(40)),
    "crlf": b"".join(b"From a@example.org Mon Jan  1 10:00:00 2024\r\nSubject: c %d\r\n\r\nx\r\n\r\n" % i
                     for i in range(40)),
    "no_separator": b"Subject: none\n\n" + b"just text\n\n" * 300,
}


def rows_of(path, workers, fields=()):
    with mboxfilter.Mailbox(path, workers=workers, fields=fields) as box:
        return [tuple(m) for m in box], box.warnings


@pytest.mark.parametrize("name", sorted(SEAMS))
def test_workers_rows_equal_one_thread_at_crafted_seams(name, write_mailbox, monkeypatch):
    path = write_mailbox(name + ".mbox", SEAMS[name])
    expected = rows_of(path, 1, ["Content-Length"])
    assert expected[0]
    # Small ranges put a cut into every few messages; each range size moves
    # the cuts to other bytes.
    for range_bytes in (97, 256, 1000, 4096):
        monkeypatch.setenv("MBOXHOST_RANGE_BYTES", str(range_bytes))
        for workers in (2, 3, 16):
            assert rows_of(path, workers, ["Content-Length"]) == expected, (range_bytes, workers)


def test_workers_rows_equal_one_thread_generated(tmp_path, monkeypatch):
    generator = os.path.join(SOURCE, "bench", "gen_mailbox.py")
    for flags in ([], ["--crlf"], ["--content-length"]):
        path = tmp_path / ("gen%s.mbox" % "".join(flags))
        subprocess.run([sys.executable, generator, "--size", "400K", "--profile", "mixed", "--seed", "7"] + flags
                       + [str(path)], check=True)
        expected = rows_of(str(path), 1)
        monkeypatch.setenv("MBOXHOST_RANGE_BYTES", "20000")
        assert rows_of(str(path), 8) == expected, flags


@pytest.mark.skipif(not corpus_mailboxes(), reason="the shared corpus is absent")
def test_workers_rows_equal_one_thread_corpus(tmp_path, monkeypatch):
    monkeypatch.setenv("MBOXHOST_RANGE_BYTES", str(1 << 20))
    for source in corpus_mailboxes():
        copy = tmp_path / "corpus.mbox"
        shutil.copyfile(source, copy)
        assert rows_of(str(copy), 4) == rows_of(str(copy), 1), source


def test_workers_on_gzip_read_on_one_thread(sample, tmp_path):
    packed = tmp_path / "sample.mbox.gz"
    with open(sample, "rb") as f:
        packed.write_bytes(gzip.compress(f.read()))
    assert rows_of(str(packed), 4) == rows_of(sample, 1)


# ---- index: rescans that read only what was appended -----------------------------


def read_report(warnings):
    """(bytes read, resumed) from the library's read report."""
    lines = [w for w in warnings if w.startswith("index: read ")]
    assert len(lines) == 1, warnings
    return int(lines[0].split()[2]), "resumed at" in lines[0]


def test_index_reads_only_what_was_appended(tmp_path, monkeypatch):
    monkeypatch.setenv("MBOXHOST_READ_REPORT", "1")
    path, index = tmp_path / "growing.mbox", str(tmp_path / "rows.idx")
    path.write_bytes(SEAMS["content_length"] + SEAMS["look_alikes"])
    size = path.stat().st_size
    first = rows_of(str(path), 1, ["Content-Length"])[0]
    with mboxfilter.Mailbox(str(path), index=index, fields=["Content-Length"]) as box:
        assert [tuple(m) for m in box] == first
        full_read, resumed = read_report(box.warnings)
        assert not resumed and full_read >= size
    with open(path, "ab") as f:
        f.write(b"From late@example.org Mon Jan  8 10:00:00 2024\nSubject: appended\n\nnew\n")
    with mboxfilter.Mailbox(str(path), index=index, fields=["Content-Length"]) as box:
        grown = [tuple(m) for m in box]
        read, resumed = read_report(box.warnings)
    assert grown == rows_of(str(path), 1, ["Content-Length"])[0]
    assert grown[-1][5] == "appended" and len(grown) == len(first) + 1
    # Resumed near the end: a small part of what the full scan read.
    assert resumed and read < full_read // 10, (read, full_read)
    # Rewritten in place with other bytes of the same size: a full scan.
    data = bytearray(path.read_bytes())
    data[-5:-1] = b"NEW!"
    path.write_bytes(bytes(data))
    with mboxfilter.Mailbox(str(path), index=index, fields=["Content-Length"]) as box:
        assert [tuple(m) for m in box] == rows_of(str(path), 1, ["Content-Length"])[0]
        assert not read_report(box.warnings)[1]


def test_index_refusals(sample, tmp_path):
    with pytest.raises(mboxfilter.OutputError):
        mboxfilter.Mailbox(sample, index=sample)  # the mailbox itself
    packed = tmp_path / "sample.mbox.gz"
    with open(sample, "rb") as f:
        packed.write_bytes(gzip.compress(f.read()))
    with pytest.raises(mboxfilter.ArgumentError, match="index"):
        mboxfilter.Mailbox(str(packed), index=str(tmp_path / "gz.idx"))


def files_under(folder):
    """Every file under folder by its path relative to it, and its bytes."""
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return found


def assert_split_as_mboxhost(path, mode, tmp_path, mboxhost):
    """Mailbox.split gives the program's files, byte for byte (Maildir names
    differ by their time and host: their folders and bytes are compared)."""
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    flag = {"folder": "-d", "maildir": "--maildir", "mbox": "--mbox"}[mode]
    subprocess.run([mboxhost, "split", path, flag, str(theirs)], check=True, stdin=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with mboxfilter.Mailbox(path) as box:
        written = box.split(ours, mode)
        copies = [m.raw() for m in box]
    if mode == "mbox":
        assert written == [str(ours)]
        assert ours.read_bytes() == theirs.read_bytes()
        with mboxfilter.Mailbox(ours) as again:
            assert [m.raw() for m in again] == copies
        return
    assert len(written) == len(copies)
    got = []
    for p in written:
        with open(p, "rb") as f:
            got.append(f.read())
    assert got == copies
    if mode == "folder":
        assert files_under(ours) == files_under(theirs)
    else:
        def shape(folder):
            return sorted((name.split("/")[0], data) for name, data in files_under(folder).items())
        assert shape(ours) == shape(theirs)


@pytest.mark.parametrize("mode", ["folder", "maildir", "mbox"])
def test_split_writes_what_mboxhost_split_writes(mode, sample, tmp_path, mboxhost):
    assert_split_as_mboxhost(sample, mode, tmp_path, mboxhost)


@pytest.mark.parametrize("mode", ["folder", "maildir", "mbox"])
@pytest.mark.parametrize("path", corpus_mailboxes(), ids=lambda p: p.rsplit("/", 1)[-1])
def test_split_corpus_as_mboxhost(path, mode, tmp_path, mboxhost):
    copy = tmp_path / "box.mbox"
    shutil.copyfile(path, copy)
    assert_split_as_mboxhost(str(copy), mode, tmp_path, mboxhost)


def test_split_names_numbers_and_refusals(sample, tmp_path):
    """The pattern, the numbers (each once, in mailbox order), an existing
    file refused before anything is written, force=True replacing it, and
    the mailbox itself never a target."""
    out = tmp_path / "named"
    with mboxfilter.Mailbox(sample) as box:
        written = box.split(out, name="m%n.txt", numbers=[3, box[1], 3])
        assert [os.path.basename(p) for p in written] == ["m1.txt", "m3.txt"]
        assert (out / "m3.txt").read_bytes() == box[3].raw()

        (out / "m0.txt").write_bytes(b"keep")
        with pytest.raises(mboxfilter.OutputError) as refused:
            box.split(out, name="m%n.txt")
        assert refused.value.status_name == "MBOXHOST_ERR_EXISTS"
        assert sorted(os.listdir(out)) == ["m0.txt", "m1.txt", "m3.txt"]
        assert (out / "m0.txt").read_bytes() == b"keep"
        assert len(box.split(out, name="m%n.txt", force=True)) == len(box)
        assert (out / "m0.txt").read_bytes() == box[0].raw()

        with pytest.raises(mboxfilter.OutputError) as same:
            box.split(sample, "mbox", force=True)
        assert same.value.status_name == "MBOXHOST_ERR_SAME_FILE"
        with pytest.raises(mboxfilter.NoMessageError):
            box.split(tmp_path / "none", numbers=[len(box)])
        assert not (tmp_path / "none").exists() or os.listdir(tmp_path / "none") == []
        with pytest.raises(mboxfilter.ArgumentError):
            box.split(tmp_path / "bad", name="a/%n")
        assert box.split(tmp_path / "empty", numbers=[]) == []
