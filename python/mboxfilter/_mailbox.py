"""Mailbox and Message over one libmboxhost handle, and the errors.

A Mailbox scans once when it is made: the library gathers every row into
one table (mboxhost_scan_table) with the GIL released, and the table is
copied into a few Python columns at once; messages are made from the
columns when asked for.  Copies (raw, extract) go through the same handle.

Easy to get wrong here:
  - One handle is not for two threads at once: every call on it holds the
    Mailbox's lock (the GIL is released inside the calls).
  - Texts are UTF-8 with their lengths (a decoded text may hold U+0000);
    a missing header is None, told from an empty one.
  - Paths go to the library as the file system's own bytes on POSIX, as
    UTF-8 on Windows.
"""
from __future__ import annotations

import ctypes
import datetime as _dt
import email
import email.message
import email.policy
import itertools
import operator
import os
import sys
import threading
import weakref
from typing import Any, Dict, Iterable, Iterator, List, Optional, Union, overload

from . import _library as lib

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_UTC = _dt.timezone.utc
_fromtimestamp = _dt.datetime.fromtimestamp
_EPOCH = _dt.datetime(1970, 1, 1, tzinfo=_UTC)


# ---- errors ------------------------------------------------------------------


class Error(Exception):
    """A failure libmboxhost reported: its status code and its message.

    status: the library's code (e.g. 4); status_name: "MBOXHOST_ERR_OPEN";
    message: the library's one line about what failed and why."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.status_name = lib.STATUS_NAMES.get(status, "status %d" % status)
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Any:
        # Pickled with both arguments: raised on a Dask worker, it arrives
        # at the client as itself.
        return (self.__class__, (self.status, self.message))


class ArgumentError(Error, ValueError):
    """MBOXHOST_ERR_ARGUMENT: a bad header name, an option out of range."""


class LibraryError(Error):
    """MBOXHOST_ERR_FILTER: the filter missing or failing (also libmboxhost not found)."""


class OpenError(Error, OSError):
    """MBOXHOST_ERR_OPEN: the mailbox cannot be opened."""

    def __init__(self, status: int, message: str) -> None:
        Error.__init__(self, status, message)

    __str__ = Error.__str__


class ReadError(Error, OSError):
    """MBOXHOST_ERR_READ: reading failed; the scan or copy is incomplete."""

    def __init__(self, status: int, message: str) -> None:
        Error.__init__(self, status, message)

    __str__ = Error.__str__


class ChangedError(Error):
    """MBOXHOST_ERR_CHANGED: the mailbox was written to while it was read."""


class CancelledError(Error):
    """MBOXHOST_ERR_CANCELLED."""


class NoMessageError(Error, IndexError):
    """MBOXHOST_ERR_NO_MESSAGE: no message of that number."""


class OutputError(Error, OSError):
    """MBOXHOST_ERR_OUTPUT, _EXISTS, _SAME_FILE: the target cannot be written."""

    def __init__(self, status: int, message: str) -> None:
        Error.__init__(self, status, message)

    __str__ = Error.__str__


class NotAvailableError(Error, NotImplementedError):
    """Asked for something this libmboxhost does not do (split or a range
    scan, with an older library).  status is MBOXHOST_ERR_ARGUMENT."""


_CLASSES = {1: ArgumentError, 2: Error, 3: LibraryError, 4: OpenError, 5: ReadError, 6: ChangedError,
            7: CancelledError, 8: NoMessageError, 9: OutputError, 10: OutputError, 11: OutputError}


def _error(status: int, message: str) -> Error:
    return _CLASSES.get(status, Error)(status, message)


def _load() -> ctypes.CDLL:
    try:
        return lib.load()
    except lib.LibraryNotFound as e:
        raise LibraryError(3, str(e)) from None


def _path_bytes(path: PathLike) -> bytes:
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    if sys.platform == "win32":
        return path.encode("utf-8")
    return os.fsencode(path)


def _text(data: bytes, offset: int, length: int) -> Optional[str]:
    if offset == lib.NO_TEXT:
        return None
    return data[offset:offset + length].decode("utf-8", "replace")


def _date(t: Optional[int]) -> Optional[_dt.datetime]:
    if t is None:
        return None
    try:
        return _fromtimestamp(t, _UTC)
    except (OverflowError, OSError, ValueError):  # before 1970 on some systems, or beyond year 9999
        try:
            return _EPOCH + _dt.timedelta(seconds=t)
        except OverflowError:
            return None


def _dates(times: List[Optional[int]]) -> List[Optional[_dt.datetime]]:
    """Every row's datetime, made without Python code per row where it can."""
    missing = times.count(None)
    try:
        dates: List[Optional[_dt.datetime]] = list(map(_fromtimestamp, [0 if t is None else t for t in times]
                                                       if missing else times, itertools.repeat(_UTC)))
    except (OverflowError, OSError, ValueError):
        return [_date(t) for t in times]
    if missing:
        for i, t in enumerate(times):
            if t is None:
                dates[i] = None
    return dates


# ---- messages ----------------------------------------------------------------


_get = operator.itemgetter


class Message(tuple):
    """One message's row, a tuple (number, separator, offset, end, size,
    subject, sender, date_text, timestamp, date, further fields) with names.
    Made by a Mailbox, which it remembers (raw, email, header).

    number: from 0, in mailbox order (what copies take); offset: the first
    byte after its separator line (what `mboxhost list` shows); separator:
    the offset of its separator line; end: exclusive (the next separator
    line, or the mailbox's end); size: end - offset, its bytes in the
    mailbox (a copy may differ by a few bytes: the blank line before the
    next separator is left out, `>From ` lines are unquoted); subject,
    sender: decoded text, None when the message has none; date_text: the
    date as written, None when none; timestamp: the date read, in seconds
    since 1970 UTC, None when unreadable; date: the same as an aware
    datetime in UTC."""

    __slots__ = ()
    _box: "Mailbox"  # set on the subclass each Mailbox makes

    number: int = property(_get(0))  # type: ignore[assignment]
    separator: int = property(_get(1))  # type: ignore[assignment]
    offset: int = property(_get(2))  # type: ignore[assignment]
    end: int = property(_get(3))  # type: ignore[assignment]
    size: int = property(_get(4))  # type: ignore[assignment]
    subject: Optional[str] = property(_get(5))  # type: ignore[assignment]
    sender: Optional[str] = property(_get(6))  # type: ignore[assignment]
    date_text: Optional[str] = property(_get(7))  # type: ignore[assignment]
    timestamp: Optional[int] = property(_get(8))  # type: ignore[assignment]

    date: Optional[_dt.datetime] = property(_get(9),  # type: ignore[assignment]
                                            doc="The date read, in UTC; None when unreadable.")

    @property
    def mailbox(self) -> "Mailbox":
        return self._box

    def header(self, name: str) -> Optional[str]:
        """A further header asked for when the Mailbox was made (`fields=`), by
        name in any case: its decoded, unfolded text; None when the message
        has no such header ("" when it is empty).  The last of several counts."""
        i = self._box._field_index(name)
        return self[10][i]

    def raw(self) -> bytes:
        """The message's bytes exactly as the filter extracts them."""
        return self._box.raw(self[0])

    def email(self) -> email.message.EmailMessage:
        """The extracted bytes parsed by Python's email package (policy=email.policy.default)."""
        return email.message_from_bytes(self.raw(), policy=email.policy.default)  # type: ignore[return-value]

    def as_dict(self) -> Dict[str, Any]:
        """The row as a dict (the further fields under their names as given)."""
        d = {"number": self[0], "separator": self[1], "offset": self[2], "end": self[3], "size": self[4],
             "subject": self[5], "sender": self[6], "date_text": self[7], "date": self[9]}
        for name, value in zip(self._box.fields, self[10]):
            d[name] = value
        return d

    def __repr__(self) -> str:
        return "<mboxfilter.Message %d at %d: %r from %r>" % (self[0], self[2], self[5], self[6])


# ---- a table's columns ----------------------------------------------------------


class _Columns:
    """A libmboxhost table copied into Python lists at once (each kind of
    text decoded in one step, every date made in one pass); the table is
    freed here."""

    __slots__ = ("numbers", "separators", "starts", "ends", "sizes", "times", "dates", "subjects", "senders",
                 "date_texts", "field_values")

    @classmethod
    def read(cls, table: Any, library: ctypes.CDLL) -> "_Columns":
        try:
            t = table.contents
            if t.row_size % 8 or t.row_size < lib.ROW_WORDS * 8:
                raise LibraryError(3, "libmboxhost's rows are of an unknown layout (%d bytes)" % t.row_size)
            n, stride, nf = t.row_count, t.row_size // 8, t.field_count
            words = memoryview(ctypes.string_at(t.rows, n * t.row_size) if n else b"").cast("q")
            text = ctypes.string_at(t.text, t.text_size) if t.text_size else b""
            fields = memoryview(ctypes.string_at(t.fields, n * nf * 16) if n and nf else b"").cast("q")
        finally:
            library.mboxhost_table_free(table)

        def column(k: int) -> List[int]:
            return words[k::stride].tolist()

        def texts(offsets: List[int], lengths: List[int]) -> List[Optional[str]]:
            # The texts of one kind follow one another, each ended by a NUL:
            # decoded in one step and split, unless one holds U+0000 itself.
            absent = offsets.count(-1)
            if absent == len(offsets):
                return [None] * len(offsets)
            first = 0
            while offsets[first] == -1:
                first += 1
            last = len(offsets) - 1
            while offsets[last] == -1:
                last -= 1
            region = text[offsets[first]:offsets[last] + lengths[last]]
            pieces = region.decode("utf-8", "replace").split("\0")
            if len(pieces) != len(offsets) - absent:
                return [None if o == -1 else text[o:o + l].decode("utf-8", "replace")
                        for o, l in zip(offsets, lengths)]
            if not absent:
                return pieces
            it = iter(pieces)
            return [None if o == -1 else next(it) for o in offsets]

        def column_texts(k: int) -> List[Optional[str]]:
            return texts(column(k), column(k + 1))

        c = cls()
        c.numbers = column(lib.ROW_NUMBER)
        c.separators = column(lib.ROW_SEPARATOR)
        c.starts = column(lib.ROW_START)
        c.ends = column(lib.ROW_END)
        c.sizes = column(lib.ROW_SIZE)
        c.times = [t if h else None for h, t in zip(column(lib.ROW_HAS_TIME), column(lib.ROW_TIME))]
        c.dates = _dates(c.times)
        c.subjects = column_texts(lib.ROW_SUBJECT)
        c.senders = column_texts(lib.ROW_SENDER)
        c.date_texts = column_texts(lib.ROW_DATE_TEXT)
        if nf:
            step = 2 * nf
            per_field = [texts(fields[2 * f::step].tolist(), fields[2 * f + 1::step].tolist()) for f in range(nf)]
            c.field_values = list(zip(*per_field))
        else:
            c.field_values = None
        return c

    def into(self, box: "Mailbox") -> None:
        box._numbers, box._separators, box._starts, box._ends = self.numbers, self.separators, self.starts, self.ends
        box._sizes, box._times, box._dates = self.sizes, self.times, self.dates
        box._subjects, box._senders, box._date_texts = self.subjects, self.senders, self.date_texts
        box._field_values = self.field_values

    def frame(self, fields: List[str], number_base: int = 0, mailbox: Optional[str] = None) -> "Any":
        """The rows as a pandas DataFrame (Mailbox.to_pandas's columns; a
        first column "mailbox" when given)."""
        import pandas as pd

        dates = pd.to_datetime(pd.array(self.times, dtype="Int64"), unit="s", utc=True)
        data: Dict[str, Any] = {}
        if mailbox is not None:
            data["mailbox"] = pd.array([mailbox] * len(self.numbers), dtype=object)
        data.update({
            "number": pd.array([n + number_base for n in self.numbers] if number_base else self.numbers,
                               dtype="uint64"),
            "separator": pd.array(self.separators, dtype="int64"),
            "offset": pd.array(self.starts, dtype="int64"),
            "end": pd.array(self.ends, dtype="int64"),
            "size": pd.array(self.sizes, dtype="uint64"),
            "subject": pd.array(self.subjects, dtype=object),
            "sender": pd.array(self.senders, dtype=object),
            "date_text": pd.array(self.date_texts, dtype=object),
            "date": dates,
        })
        for k, name in enumerate(fields):
            if name in data:
                raise ArgumentError(1, "the field %r would take the place of a column of the same name" % name)
            data[name] = pd.array([v[k] for v in self.field_values or ()], dtype=object)
        return pd.DataFrame(data)


def _scan_range(path: PathLike, start: int, end: int, fields: Iterable[str] = (),
                filter_path: Optional[PathLike] = None) -> "tuple[_Columns, Dict[str, int], List[str]]":
    """One range of a plain mailbox file scanned on its own handle
    (mboxhost_scan_range_table): its rows (numbered from 0 in the range),
    what the library said of the range (first, first_state, next_start,
    next_state, count), and the warnings."""
    box = Mailbox.__new__(Mailbox)
    box._setup(path, 1, fields, filter_path)
    try:
        if not hasattr(box._lib, "mboxhost_scan_range_table") or \
                box._lib.mboxhost_scan_range_table.argtypes is None:
            raise NotAvailableError(1, "this libmboxhost (%s) cannot scan one range of a mailbox "
                                       "(mboxhost_scan_range_table)" % lib.library_path())
        r = lib.Range()
        r.struct_size = ctypes.sizeof(lib.Range)
        r.start, r.end = start, end
        table = ctypes.POINTER(lib.Table)()
        box._check(box._lib.mboxhost_scan_range_table(box._handle, ctypes.byref(r), ctypes.byref(table)))
        columns = _Columns.read(table, box._lib)
        info = {"first": r.first, "first_state": r.first_state, "next_start": r.next_start,
                "next_state": r.next_state, "count": r.count}
        return columns, info, list(box.warnings)
    finally:
        box.close()


# ---- the mailbox --------------------------------------------------------------


class Mailbox:
    """A mailbox, scanned once when made: `len(box)`, `box[n]`, `for m in box`.

    path: a file (a gzip file is read decompressed; offsets are then those
    of the decompressed mailbox).  fields: further headers to decode for
    every message ("To", "Message-ID", ...), read with Message.header.
    workers: threads for the scan (1 to 256): more than one scans a plain
    file in ranges side by side, with the rows of one thread, row for row
    (standard input and gzip files are read on one).  index: a file where
    the rows are kept with the mailbox's identity, size and checksums; when
    the mailbox has only grown since, the next Mailbox(path, index=...)
    reads it from its last messages on and gives the rows of a full scan
    (anything else: a full scan; the file is replaced whole each time; a
    plain file only, scanned on one thread).  filter_path: the filter library, when not the one
    beside libmboxhost.

    Warnings about the mailbox that did not stop the scan are in
    `warnings`.  Use it as a context manager, or call close(): the rows stay
    readable after close, copies do not."""

    def __init__(self, path: PathLike, workers: int = 1, index: Optional[PathLike] = None, *,
                 fields: Iterable[str] = (), filter_path: Optional[PathLike] = None) -> None:
        if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
            raise ArgumentError(1, "workers must be a whole number of threads, 1 or more (given %r)" % (workers,))
        if workers > 256:
            raise ArgumentError(1, "workers=%d: at most 256 threads scan one mailbox" % workers)
        self._setup(path, workers, fields, filter_path, index)
        try:
            self._load_rows()
        except BaseException:
            self.close()
            raise

    def _setup(self, path: PathLike, workers: int, fields: Iterable[str], filter_path: Optional[PathLike],
               index: Optional[PathLike] = None) -> None:
        """The handle opened, with the options; no scan yet."""
        if isinstance(fields, (str, bytes)):
            raise ArgumentError(1, "fields is a list of header names, not one name (given %r)" % (fields,))
        self.path = os.fspath(path)
        self.fields: List[str] = [str(f) for f in fields]
        self.warnings: List[str] = []
        self._lower = {}
        for i, f in enumerate(self.fields):
            self._lower.setdefault(f.lower(), i)
        self._lock = threading.Lock()
        # Messages know their mailbox through their class: a row is then a
        # plain tuple, made without a call of Python code per message.
        self._message_class = type("Message", (Message,), {"__slots__": (), "_box": self})
        self._lib = _load()
        self._handle = ctypes.c_void_p()

        options = ctypes.create_string_buffer(lib.OPTIONS_BUFFER_SIZE)
        self._lib.mboxhost_options_init(options)
        o = lib.Options.from_buffer(options)
        names = [f.encode("utf-8") for f in self.fields]
        self._names = (ctypes.c_char_p * (len(names) + 1))(*names, None)
        o.fields = ctypes.cast(self._names, ctypes.POINTER(ctypes.c_char_p))
        # More than one: the scan in ranges side by side, row for row the
        # one thread's (standard input and gzip files are read on one).
        o.threads = workers
        if index is not None:
            self._index_path = _path_bytes(index)
            if not self._index_path:
                raise ArgumentError(1, "index is a file name, not an empty text")
            o.index_path = self._index_path
        if filter_path is not None:
            self._filter_path = _path_bytes(filter_path)
            o.filter_path = self._filter_path
        warnings = self.warnings

        def on_warning(arg: Any, message: bytes) -> None:
            warnings.append(message.decode("utf-8", "replace"))

        self._on_warning = lib.WARNING_FN(on_warning)  # kept alive with the handle
        o.on_warning = self._on_warning
        self._options = options
        status = self._lib.mboxhost_open(_path_bytes(path), options, ctypes.byref(self._handle))
        if status != lib.OK:
            message = self._message(status)
            self._close_handle()
            raise _error(status, message)
        self._finalizer = weakref.finalize(self, self._lib.mboxhost_close, self._handle.value)

    # -- the rows --

    def _message(self, status: int) -> str:
        text = self._lib.mboxhost_error(self._handle) if self._handle else None
        if not text:
            text = self._lib.mboxhost_status_text(status)
        return text.decode("utf-8", "replace")

    def _check(self, status: int) -> None:
        if status != lib.OK:
            raise _error(status, self._message(status))

    def _close_handle(self) -> None:
        if self._handle:
            self._lib.mboxhost_close(self._handle)
            self._handle = ctypes.c_void_p()

    def _load_rows(self) -> None:
        table = ctypes.POINTER(lib.Table)()
        with self._lock:
            self._check(self._lib.mboxhost_scan_table(self._handle, ctypes.byref(table)))
        _Columns.read(table, self._lib).into(self)

    def _field_index(self, name: str) -> int:
        try:
            return self._lower[name.lower()]
        except KeyError:
            raise KeyError("%r was not asked for: give it in Mailbox(path, fields=[...]) (asked for: %s)"
                           % (name, ", ".join(self.fields) or "none")) from None

    def _row(self, i: int) -> Message:
        fv = self._field_values[i] if self._field_values is not None else ()
        return self._message_class((self._numbers[i], self._separators[i], self._starts[i], self._ends[i],
                                    self._sizes[i], self._subjects[i], self._senders[i], self._date_texts[i],
                                    self._times[i], self._dates[i], fv))

    def __len__(self) -> int:
        return len(self._numbers)

    @overload
    def __getitem__(self, number: int) -> Message: ...

    @overload
    def __getitem__(self, number: slice) -> List[Message]: ...

    def __getitem__(self, number):
        """The message of that number (negative from the end), or a list for a slice."""
        if isinstance(number, slice):
            return [self._row(i) for i in range(*number.indices(len(self)))]
        n = len(self._numbers)
        i = number.__index__()
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("no message %d: the mailbox holds %d" % (number, n))
        return self._row(i)

    def __iter__(self) -> Iterator[Message]:
        fv = self._field_values if self._field_values is not None else itertools.repeat(())
        return map(self._message_class, zip(self._numbers, self._separators, self._starts, self._ends, self._sizes,
                                             self._subjects, self._senders, self._date_texts, self._times,
                                             self._dates, fv))

    # -- copies --

    def _numbers_of(self, messages: Union[int, Message, Iterable[Union[int, Message]]]) -> List[int]:
        if isinstance(messages, (int, Message)):
            messages = [messages]
        out = []
        for m in messages:
            if isinstance(m, Message):
                if m.mailbox is not self:
                    raise ArgumentError(1, "message %d is of another mailbox" % m.number)
                out.append(m.number)
            else:
                i = m.__index__()
                if i < 0:
                    raise NoMessageError(8, "no message %d in %s" % (i, self.path))
                out.append(i)
        return out

    def _open_handle(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ArgumentError(1, "the mailbox %s is closed" % self.path)
        return self._handle

    def raw(self, messages: Union[int, Message, Iterable[Union[int, Message]]]) -> bytes:
        """The bytes of one message (or of several, one after another, in the
        order given), exactly as the filter extracts them."""
        numbers = self._numbers_of(messages)
        array = (ctypes.c_uint64 * max(1, len(numbers)))(*numbers)
        data, size = ctypes.c_void_p(), ctypes.c_uint64()
        with self._lock:
            self._check(self._lib.mboxhost_copy_to_memory(self._open_handle(), array, len(numbers),
                                                          ctypes.byref(data), ctypes.byref(size)))
        try:
            return ctypes.string_at(data, size.value) if size.value else b""
        finally:
            self._lib.mboxhost_free(data)

    def extract(self, messages: Union[int, Message, Iterable[Union[int, Message]]], target: PathLike, *,
                replace: bool = False) -> None:
        """Messages into one file, in the order given: written beside it under a
        temporary name and renamed into place only when every copy succeeded
        (a failure leaves no file, and an existing one as it was).  An
        existing file is refused unless replace=True."""
        numbers = self._numbers_of(messages)
        array = (ctypes.c_uint64 * max(1, len(numbers)))(*numbers)
        with self._lock:
            self._check(self._lib.mboxhost_copy_to_file(self._open_handle(), array, len(numbers),
                                                        _path_bytes(target), lib.REPLACE if replace else 0))

    def split(self, target: PathLike, mode: str = "folder", *, name: Optional[str] = None, force: bool = False,
              numbers: Optional[Iterable[Union[int, Message]]] = None) -> List[str]:
        """Every message (or those of numbers, each once, in mailbox order)
        written out as `mboxhost split` writes it; the paths written, in order.

        mode "folder": target is a folder (made if missing) with a file per
        message, named by the pattern name (default "%n.eml": %n the number,
        %d the date YYYY-MM-DD in UTC or "nodate", %s the subject made safe
        for a file name, %% a percent sign); a name given twice, or one that
        is the mailbox itself, gets "-N" before its extension.  "maildir":
        target is a Maildir (tmp/, new/, cur/ made if missing), a message
        with Status or X-Status flags in cur/.  "mbox": target is one new
        mailbox that lists as this one does and gives back the same bytes.

        Files that exist are refused (OutputError, status
        MBOXHOST_ERR_EXISTS, before anything is written in a folder) unless
        force=True, which replaces only files that were there before the
        call.  Each file appears only when complete; a failure leaves no
        partial file (the files already written stay).  The mailbox itself
        is never a target (MBOXHOST_ERR_SAME_FILE).  The mailbox is scanned
        again for the split, with the Mailbox's workers."""
        if not isinstance(mode, str) or mode not in lib.SPLIT_MODES:
            raise ArgumentError(1, "mode is one of %s (given %r)" % (", ".join(map(repr, lib.SPLIT_MODES)), mode))
        if name is not None and mode != "folder":
            raise ArgumentError(1, "name is the pattern of a folder's file names, not for mode %r" % mode)
        split = getattr(self._lib, "mboxhost_split", None)
        if split is None or split.argtypes is None:
            raise NotAvailableError(1, "this libmboxhost (%s) cannot split a mailbox; use `mboxhost split`"
                                    % self._lib.mboxhost_version().decode("ascii", "replace"))
        target_bytes = _path_bytes(target)
        if not target_bytes:
            raise ArgumentError(1, "target is a path, not an empty text")
        chosen = None if numbers is None else self._numbers_of(numbers)
        buffer = ctypes.create_string_buffer(lib.SPLIT_OPTIONS_BUFFER_SIZE)
        self._lib.mboxhost_split_options_init(buffer)
        o = lib.SplitOptions.from_buffer(buffer)
        o.mode = lib.SPLIT_MODES[mode]
        o.target = target_bytes
        name_bytes = name.encode("utf-8") if name is not None else None
        o.name = name_bytes
        o.flags = lib.REPLACE if force else 0
        if chosen is not None:
            array = (ctypes.c_uint64 * max(1, len(chosen)))(*chosen)
            o.numbers = array
            o.count = len(chosen)
        written: List[str] = []

        def on_file(arg: Any, number: int, path: bytes) -> None:
            written.append(os.fsdecode(path) if sys.platform != "win32" else path.decode("utf-8", "replace"))

        callback = lib.FILE_FN(on_file)
        o.on_file = callback
        with self._lock:
            self._check(split(self._open_handle(), buffer))
        return written

    # -- tables --

    def to_pandas(self) -> "Any":
        """The rows as a pandas DataFrame: number, separator, offset, end, size,
        subject, sender, date_text, date (datetime64 in UTC, NaT when
        unreadable) and a column per further field.  Needs pandas."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("Mailbox.to_pandas needs pandas, which is not installed "
                              "(on Debian: apt-get install python3-pandas)") from None
        c = _Columns()
        c.numbers, c.separators, c.starts, c.ends = self._numbers, self._separators, self._starts, self._ends
        c.sizes, c.times, c.dates = self._sizes, self._times, self._dates
        c.subjects, c.senders, c.date_texts = self._subjects, self._senders, self._date_texts
        c.field_values = self._field_values
        return c.frame(self.fields)

    # -- life --

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Closes the library's handle (copies are refused after it; the rows stay)."""
        with self._lock:
            if self._handle:
                self._finalizer.detach()
                self._close_handle()

    def __enter__(self) -> "Mailbox":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<mboxfilter.Mailbox %r: %d messages%s>" % (self.path, len(self), ", closed" if self.closed else "")


def version() -> str:
    """libmboxhost's version ("1.0.0")."""
    return _load().mboxhost_version().decode("ascii")
