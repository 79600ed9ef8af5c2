"""mboxfilter: Unix mailboxes listed and copied exactly, through libmboxhost.

    import mboxfilter
    with mboxfilter.Mailbox("archive.mbox", fields=["To"]) as box:
        for m in box:
            print(m.number, m.date, m.sender, m.subject, m.header("to"))
        msg = box[0].email()

The library (libmboxhost.so.1 / mboxhost.dll, with the filter beside it) is
found through the environment variable MBOXFILTER_LIBRARY, then the install
tree the package came with, then the system's loader.
"""
from ._library import ENV_VARIABLE, LibraryNotFound
from ._mailbox import (ArgumentError, CancelledError, ChangedError, Error, LibraryError, Mailbox, Message,
                       NoMessageError, NotAvailableError, OpenError, OutputError, ReadError, version)

__version__ = "1.0.0"

# Tracebacks name the classes as users import them.
for _cls in (ArgumentError, CancelledError, ChangedError, Error, LibraryError, Mailbox, Message, NoMessageError,
             NotAvailableError, OpenError, OutputError, ReadError):
    _cls.__module__ = __name__
del _cls


def library_path() -> str:
    """The libmboxhost file in use (loading it if it is not loaded yet)."""
    from . import _library

    try:
        return _library.library_path()
    except LibraryNotFound as e:
        raise LibraryError(3, str(e)) from None


__all__ = [
    "ArgumentError", "CancelledError", "ChangedError", "Error", "LibraryError", "Mailbox", "Message",
    "NoMessageError", "NotAvailableError", "OpenError", "OutputError", "ReadError", "ENV_VARIABLE",
    "library_path", "version", "__version__",
]
