"""Mailboxes read by a Dask cluster: one partition per range of each mailbox.

    import mboxfilter.dask
    df = mboxfilter.dask.read_mbox(["/shared/a.mbox", "/shared/b.mbox"], blocksize="256MiB")
    df.groupby("sender").size().compute()
    bag = mboxfilter.dask.read_mbox_bag("/shared/a.mbox")   # each message's bytes

Each mailbox is cut into ranges of blocksize bytes.  A task per range opens
the mailbox on its worker (the file must be readable there under the same
path: a shared file system) and scans its range with libmboxhost's
mboxhost_scan_range: from the range's first possible message start, by a
filter instance of its own, up to the first message past the range's end,
whose start and the filter's state there it reports.  A second step per
mailbox, on the scans' small reports, judges each seam: it holds where the
next range with rows begins with that very message in the same state;
where it does not (a Content-Length carrying a message over the cut, a cut
inside a separator line, a "From " line that was no message start) the
range is scanned again over twice the ranges until the seam after them
holds, and those rows take the place of the ranges'.  The same step counts
the rows before each range, so that message numbers are those of one scan
of the mailbox.  The rows are then, row for row, those of
mboxfilter.Mailbox(path).to_pandas() with a first column "mailbox".

Easy to get wrong here:
  - The scans' reports are small; the rows stay on the workers that made
    them until their range's last task takes them.
  - A gzip file cannot be cut: it is one partition, scanned whole.
  - A mailbox written to between the tasks would give rows of two
    versions: every task checks the size and modification time seen when
    the graph was made (they are in the tasks' names too, so that results
    a cluster still holds of an earlier version are not taken).
"""
from __future__ import annotations

import bisect
import glob
import os
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from ._mailbox import ChangedError, Mailbox, OpenError, PathLike, _Columns, _scan_range

__all__ = ["read_mbox", "read_mbox_bag"]

_GZIP_MAGIC = b"\x1f\x8b"


def _need_dask() -> Any:
    try:
        import dask  # noqa: F401
        import dask.bag  # noqa: F401
        import dask.dataframe  # noqa: F401
        import pandas  # noqa: F401
    except ImportError as e:
        raise ImportError("mboxfilter.dask needs dask with its dataframe part and pandas, which are not installed "
                          "(%s; on Debian: apt-get install python3-dask python3-pandas, and python3-distributed "
                          "for a cluster)" % e) from None
    return dask


def _paths(paths: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    """Absolute paths, in the order given; a text with * ? [ a sorted glob."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    out: List[str] = []
    for p in paths:
        p = os.fsdecode(os.fspath(p))
        if any(c in p for c in "*?[") and not os.path.exists(p):
            found = sorted(glob.glob(p))
            if not found:
                raise OpenError(4, "no mailbox matches %r" % p)
            out.extend(os.path.abspath(f) for f in found)
        else:
            out.append(os.path.abspath(p))
    if not out:
        raise OpenError(4, "no mailbox given")
    return out


def _blocksize(blocksize: Union[int, str]) -> int:
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes

        blocksize = parse_bytes(blocksize)
    if isinstance(blocksize, bool) or not isinstance(blocksize, int) or blocksize < 1:
        raise ValueError("blocksize must be a number of bytes, 1 or more (given %r)" % (blocksize,))
    return blocksize


class _Plan:
    """One mailbox: its size when the graph was made and its ranges' ends."""

    def __init__(self, path: str, blocksize: int) -> None:
        self.path = path
        try:
            st = os.stat(path)
            with open(path, "rb") as f:
                head = f.read(2)
        except OSError as e:
            raise OpenError(4, "cannot open '%s': %s" % (path, e.strerror or e)) from None
        if os.path.isdir(path):
            raise OpenError(4, "cannot open '%s': it is a folder" % path)
        self.size = st.st_size
        # With the size in every task's arguments: the tasks' names (pure)
        # change with the file, and each task checks both.
        self.stamp = (st.st_size, st.st_mtime_ns)
        self.whole = head == _GZIP_MAGIC  # read decompressed, in one piece
        if self.whole or self.size == 0:
            self.ends = [self.size]
        else:
            self.ends = list(range(blocksize, self.size, blocksize)) + [self.size]

    def start(self, i: int) -> int:
        return 0 if i == 0 else self.ends[i - 1]


def _check_size(path: str, stamp: Tuple[int, int]) -> None:
    """stamp: the size and modification time seen when the graph was made."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise OpenError(4, "cannot open '%s': %s" % (path, e.strerror or e)) from None
    if (st.st_size, st.st_mtime_ns) != tuple(stamp):
        raise ChangedError(6, "'%s' was written to after the graph was made (%d bytes, now %d); read it again"
                           % (path, stamp[0], st.st_size))


def _empty(fields: Sequence[str]) -> Any:
    c = _Columns()
    c.numbers, c.separators, c.starts, c.ends, c.sizes = [], [], [], [], []
    c.times, c.dates, c.subjects, c.senders, c.date_texts = [], [], [], [], []
    c.field_values = None
    return c.frame(list(fields), mailbox="")


# ---- the tasks -------------------------------------------------------------------


def _scan_task(path: str, stamp: Tuple[int, int], start: int, end: int, fields: Sequence[str],
               filter_path: Optional[str]) -> Tuple[_Columns, Dict[str, int]]:
    """The first step: one range's rows and what the scan says of its seam."""
    _check_size(path, stamp)
    columns, info, _ = _scan_range(path, start, end, fields, filter_path)
    info["first_row"] = columns.starts[0] if columns.starts else -1
    return columns, info


def _whole_task(path: str, stamp: Tuple[int, int], fields: Sequence[str],
                filter_path: Optional[str]) -> Tuple[_Columns, Dict]:
    _check_size(path, stamp)
    with Mailbox(path, fields=fields, filter_path=filter_path) as box:
        c = _Columns()
        c.numbers, c.separators, c.starts, c.ends = box._numbers, box._separators, box._starts, box._ends
        c.sizes, c.times, c.dates = box._sizes, box._times, box._dates
        c.subjects, c.senders, c.date_texts = box._subjects, box._senders, box._date_texts
        c.field_values = box._field_values
    return c, {"count": len(c.numbers), "next_start": -1}


def _split(columns: _Columns, plan_ends: List[int], lo: int, hi: int) -> Dict[int, _Columns]:
    """A wider scan's rows put back into the ranges lo..hi they start in (a
    row without a position stays with the row before it)."""
    pieces: Dict[int, _Columns] = {}
    where: List[int] = []
    current = lo
    for offset in columns.starts:
        if offset >= 0:
            current = max(current, min(hi, lo + bisect.bisect_left(plan_ends[lo:hi + 1], offset)))
        where.append(current)
    for i in range(lo, hi + 1):
        idx = [k for k, w in enumerate(where) if w == i]
        c = _Columns()
        for name in ("numbers", "separators", "starts", "ends", "sizes", "times", "dates", "subjects", "senders",
                     "date_texts"):
            values = getattr(columns, name)
            setattr(c, name, [values[k] for k in idx])
        c.field_values = [columns.field_values[k] for k in idx] if columns.field_values is not None else None
        c.numbers = list(range(len(idx)))
        pieces[i] = c
    return pieces


def _join_task(path: str, stamp: Tuple[int, int], ends: List[int], infos: List[Dict[str, int]], fields: Sequence[str],
               filter_path: Optional[str]) -> List[Tuple[Optional[_Columns], int, bool]]:
    """The second step for one mailbox: each range's rows kept, replaced by
    those of a wider scan, or dropped, and the number of its first row.
    Returns per range (replacement rows or None, number base, keep)."""
    n = len(ends)
    start = (lambda i: 0 if i == 0 else ends[i - 1])
    result: List[Tuple[Optional[_Columns], int, bool]] = [(None, 0, False)] * n
    chosen: Dict[int, Optional[_Columns]] = {}  # range -> rows (None: its own scan's)
    lo = hi = 0
    cur, own = infos[0], True
    wider: Optional[_Columns] = None

    def accept() -> None:
        if own:
            chosen[lo] = None
        else:
            chosen.update(_split(wider, ends, lo, hi))

    while True:
        if cur["next_start"] < 0:
            accept()  # no message follows: later ranges' rows are no messages
            break
        j = hi + 1
        while j < n and infos[j]["count"] == 0:
            j += 1
        if j < n and infos[j]["first_row"] == cur["next_start"] and infos[j]["first_state"] == cur["next_state"]:
            accept()
            lo = hi = j
            cur, own = infos[j], True
            continue
        if hi >= n - 1:  # not to be reached: a scan to the end reports no message past it
            accept()
            break
        hi = min(n - 1, hi + (hi - lo + 1))
        _check_size(path, stamp)
        wider, cur, _ = _scan_range(path, start(lo), ends[hi], fields, filter_path)
        own = False
    base = 0
    for i in range(n):
        if i not in chosen:
            result[i] = (None, base, False)
            continue
        rows = chosen[i]
        result[i] = (rows, base, True)
        base += len(rows.numbers) if rows is not None else infos[i]["count"]
    return result


def _frame_task(scanned: Tuple[_Columns, Dict[str, int]], joined: List[Tuple[Optional[_Columns], int, bool]],
                index: int, path: str, fields: Sequence[str]) -> Any:
    """The last step: one range's rows as a DataFrame, numbered as one scan."""
    rows, base, keep = joined[index]
    if not keep:
        frame = _empty(fields)
        return frame
    columns = rows if rows is not None else scanned[0]
    return columns.frame(list(fields), number_base=base, mailbox=path)


def _bytes_task(frame: Any, path: str, stamp: Tuple[int, int]) -> List[bytes]:
    """Each message of one range's rows as it lies in the mailbox, from the
    byte after its separator line to the next separator line."""
    _check_size(path, stamp)
    out: List[bytes] = []
    if len(frame) == 0:
        return out
    with open(path, "rb") as f:
        for offset, end in zip(frame["offset"].tolist(), frame["end"].tolist()):
            if offset < 0 or end < offset:
                out.append(b"")
                continue
            f.seek(offset)
            out.append(f.read(end - offset))
    return out


# ---- the graph --------------------------------------------------------------------


def _partitions(paths: Union[PathLike, Iterable[PathLike]], blocksize: Union[int, str], fields: Iterable[str],
                filter_path: Optional[PathLike]) -> Tuple[List[Any], List[Tuple[_Plan, int]], List[str]]:
    dask = _need_dask()
    from dask import delayed

    size = _blocksize(blocksize)
    fields = [str(f) for f in fields] if not isinstance(fields, (str, bytes)) else None
    if fields is None:
        raise ValueError("fields is a list of header names, not one name")
    fp = os.fsdecode(os.fspath(filter_path)) if filter_path is not None else None
    frames: List[Any] = []
    where: List[Tuple[_Plan, int]] = []
    for path in _paths(paths):
        plan = _Plan(path, size)
        name = os.path.basename(path)
        if plan.whole:
            scans = [delayed(_whole_task, pure=True, name="mbox-whole-%s" % name)(path, plan.stamp, fields, fp)]
            infos = []
            joined = delayed([(None, 0, True)])
        else:
            scans = [delayed(_scan_task, pure=True, nout=2)(path, plan.stamp, plan.start(i), end, fields, fp)
                     for i, end in enumerate(plan.ends)]
            infos = [s[1] for s in scans]
            joined = delayed(_join_task, pure=True)(path, plan.stamp, plan.ends, infos, fields, fp)
        for i, s in enumerate(scans):
            frames.append(delayed(_frame_task, pure=True)(s, joined, i, path, fields))
            where.append((plan, i))
    del dask
    return frames, where, fields


def read_mbox(paths: Union[PathLike, Iterable[PathLike]], blocksize: Union[int, str] = "256MiB", *,
              fields: Iterable[str] = (), filter_path: Optional[PathLike] = None) -> Any:
    """A Dask DataFrame of every message of the mailboxes, one partition per
    range of blocksize bytes of each (a gzip file: one partition).

    paths: a mailbox, a glob ("/shared/*.mbox"), or a list of them; each
    must be readable under the same path on every worker.  blocksize: bytes
    per range, a number or a text such as "256MiB".  fields: further
    headers, one column each (as Mailbox(fields=...)).  filter_path: the
    filter library on the workers, when not the one beside libmboxhost.

    Columns: mailbox (the absolute path), number (from 0 in each mailbox,
    as one scan numbers them), separator, offset, end, size, subject,
    sender, date_text, date (datetime64 in UTC) and one per field: the rows
    of Mailbox(path).to_pandas(), row for row.  Nothing is read until the
    frame is computed."""
    frames, _, fields = _partitions(paths, blocksize, fields, filter_path)
    import dask.dataframe as dd

    return dd.from_delayed(frames, meta=_empty(fields), verify_meta=False)


def read_mbox_bag(paths: Union[PathLike, Iterable[PathLike]], blocksize: Union[int, str] = "256MiB", *,
                  filter_path: Optional[PathLike] = None) -> Any:
    """A Dask Bag of every message's bytes, partitioned and ordered as
    read_mbox's rows: each message as it lies in the mailbox, from the byte
    after its separator line to the next separator line (the blank line
    before it and any ">From " quoting included; Message.raw() gives the
    filter's own copy of one message).  email.message_from_bytes reads
    them."""
    frames, where, _ = _partitions(paths, blocksize, (), filter_path)
    from dask import delayed
    import dask.bag as db

    parts = [delayed(_bytes_task, pure=True)(frame, plan.path, plan.stamp) for frame, (plan, _) in zip(frames, where)]
    return db.from_delayed(parts)
