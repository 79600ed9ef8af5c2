"""Finding and binding libmboxhost (ctypes): the C records and prototypes.

The library is looked for, in this order:
  1. the file named by the environment variable MBOXFILTER_LIBRARY (when
     it is set, nothing else is tried: a wrong setting is an error, not a
     quiet fall back to another library);
  2. the install tree: `cmake --install` writes _location.py beside this
     file, holding the library's path relative to this folder;
  3. the system's loader (libmboxhost.so.1, mboxhost.dll).
libmboxhost itself loads the filter from its own folder.

Easy to get wrong here:
  - The options record grows at its end: it is made by the library's own
    mboxhost_options_init in a buffer larger than this version's record, so
    that a newer library's fields stay at their defaults and its
    struct_size is its own.
  - Every call through a CDLL releases the GIL; a callback takes it back,
    so the rows come as one table and copies as one block, not a call of
    Python code per row or per piece.
  - MBOX_CALL is __cdecl on 32-bit Windows: CDLL and CFUNCTYPE, not WinDLL.
"""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional

ENV_VARIABLE = "MBOXFILTER_LIBRARY"

if sys.platform == "win32":
    SYSTEM_NAMES = ["mboxhost.dll"]
elif sys.platform == "darwin":
    SYSTEM_NAMES = ["libmboxhost.1.dylib", "libmboxhost.dylib"]
else:
    SYSTEM_NAMES = ["libmboxhost.so.1"]

# Status codes (mboxhost.h).
OK = 0
STATUS_NAMES = {
    0: "MBOXHOST_OK",
    1: "MBOXHOST_ERR_ARGUMENT",
    2: "MBOXHOST_ERR_MEMORY",
    3: "MBOXHOST_ERR_FILTER",
    4: "MBOXHOST_ERR_OPEN",
    5: "MBOXHOST_ERR_READ",
    6: "MBOXHOST_ERR_CHANGED",
    7: "MBOXHOST_ERR_CANCELLED",
    8: "MBOXHOST_ERR_NO_MESSAGE",
    9: "MBOXHOST_ERR_OUTPUT",
    10: "MBOXHOST_ERR_EXISTS",
    11: "MBOXHOST_ERR_SAME_FILE",
}
REPLACE = 1

WARNING_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
FILE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_char_p)

# mboxhost_split's modes, by the names Mailbox.split takes.
SPLIT_MODES = {"folder": 0, "maildir": 1, "mbox": 2}
NO_NUMBER = 2**64 - 1


class Options(ctypes.Structure):
    """mboxhost_options, the fields this version knows."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("filter_path", ctypes.c_char_p),
        ("fields", ctypes.POINTER(ctypes.c_char_p)),
        ("callback_arg", ctypes.c_void_p),
        ("on_warning", WARNING_FN),
        ("on_progress", PROGRESS_FN),
        ("threads", ctypes.c_uint32),
        ("index_path", ctypes.c_char_p),
    ]


class Range(ctypes.Structure):
    """mboxhost_range: one range of a mailbox scanned on its own."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("first_state", ctypes.c_uint32),
        ("start", ctypes.c_int64),
        ("end", ctypes.c_int64),
        ("first", ctypes.c_int64),
        ("next_start", ctypes.c_int64),
        ("next_state", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("count", ctypes.c_uint64),
    ]


class SplitOptions(ctypes.Structure):
    """mboxhost_split_options, the fields this version knows."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("mode", ctypes.c_uint32),
        ("target", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("flags", ctypes.c_uint),
        ("numbers", ctypes.POINTER(ctypes.c_uint64)),
        ("count", ctypes.c_size_t),
        ("callback_arg", ctypes.c_void_p),
        ("on_file", FILE_FN),
    ]


# Room for the records as a later library may know them.
OPTIONS_BUFFER_SIZE = max(1024, ctypes.sizeof(Options))
SPLIT_OPTIONS_BUFFER_SIZE = max(256, ctypes.sizeof(SplitOptions))


class Table(ctypes.Structure):
    """mboxhost_table."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("row_size", ctypes.c_uint32),
        ("row_count", ctypes.c_uint64),
        ("field_count", ctypes.c_uint64),
        ("rows", ctypes.c_void_p),
        ("fields", ctypes.c_void_p),
        ("text", ctypes.c_void_p),
        ("text_size", ctypes.c_uint64),
    ]


# mboxhost_table_row, read as 64-bit words: the index of each field.
ROW_WORDS = 15
ROW_NUMBER, ROW_SEPARATOR, ROW_START, ROW_END, ROW_SIZE, ROW_HAS_TIME, ROW_TIME = range(7)
ROW_SUBJECT, ROW_SENDER, ROW_DATE_TEXT, ROW_DATE_ISO = 7, 9, 11, 13  # (offset, length) pairs
NO_TEXT = -1  # MBOXHOST_NO_TEXT read as a signed word


class LibraryNotFound(OSError):
    """libmboxhost could not be loaded from any place tried."""


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _install_location() -> Optional[str]:
    try:
        from . import _location  # written by cmake --install
    except ImportError:
        return None
    path = getattr(_location, "LIBRARY", None)
    if not path:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), path))


def candidates() -> List[str]:
    """The places tried, in order."""
    found = []
    env = os.environ.get(ENV_VARIABLE)
    if env:
        return [env]
    installed = _install_location()
    if installed:
        found.append(installed)
    found.extend(SYSTEM_NAMES)
    return found


def _bind(lib: ctypes.CDLL) -> ctypes.CDLL:
    c_void_p, c_int, c_char_p, c_size_t, c_uint64 = (
        ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64)
    handle_p = ctypes.POINTER(c_void_p)
    table_pp = ctypes.POINTER(ctypes.POINTER(Table))
    prototypes = {
        "mboxhost_options_init": (None, [c_void_p]),
        "mboxhost_open": (c_int, [c_char_p, c_void_p, handle_p]),
        "mboxhost_close": (None, [c_void_p]),
        "mboxhost_error": (c_char_p, [c_void_p]),
        "mboxhost_status_text": (c_char_p, [c_int]),
        "mboxhost_count": (c_uint64, [c_void_p]),
        "mboxhost_scan_table": (c_int, [c_void_p, table_pp]),
        "mboxhost_table_free": (None, [ctypes.POINTER(Table)]),
        "mboxhost_copy": (c_int, [c_void_p, ctypes.POINTER(c_uint64), c_size_t, WRITE_FN, c_void_p]),
        "mboxhost_copy_to_file": (c_int, [c_void_p, ctypes.POINTER(c_uint64), c_size_t, c_char_p, ctypes.c_uint]),
        "mboxhost_copy_to_memory": (c_int, [c_void_p, ctypes.POINTER(c_uint64), c_size_t, ctypes.POINTER(c_void_p),
                                            ctypes.POINTER(c_uint64)]),
        "mboxhost_free": (None, [c_void_p]),
        "mboxhost_version": (c_char_p, []),
    }
    # Calls of a later libmboxhost than the first: what needs them says so
    # when they are missing (mboxfilter.dask), the rest works.
    later = {
        "mboxhost_scan_range_table": (c_int, [c_void_p, ctypes.POINTER(Range), table_pp]),
        "mboxhost_split_options_init": (None, [c_void_p]),
        "mboxhost_split": (c_int, [c_void_p, c_void_p]),
    }
    for name, (restype, argtypes) in list(prototypes.items()) + list(later.items()):
        try:
            fn = getattr(lib, name)
        except AttributeError:
            if name in later:
                continue
            raise LibraryNotFound("%s has no %s: a libmboxhost older than this package" % (lib._name, name))
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


def load() -> ctypes.CDLL:
    """The bound library, loaded on first use."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        tried = []
        for place in candidates():
            try:
                lib = ctypes.CDLL(place)
            except OSError as e:
                tried.append("%s (%s)" % (place, e))
                continue
            _library = _bind(lib)
            return _library
        raise LibraryNotFound(
            "cannot load libmboxhost; tried: %s. Set %s to the library's file "
            "(libmboxhost.so.1 or mboxhost.dll of an mboxfilter install)" % ("; ".join(tried), ENV_VARIABLE))


def library_path() -> str:
    """The file the library was loaded from, as given to the loader."""
    return load()._name
