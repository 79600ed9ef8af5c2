#!/usr/bin/env python3
"""Compares the subjects and senders that the reference host lists with
what Python's email.header makes of the same header lines.

    compare_headers.py MAILBOX [--mboxhost PATH] [--show N] [--min PERCENT]

Runs `mboxhost list --json MAILBOX`, then, for every row, reads the header
block of the message at the row's offset with Python's own parser (compat32)
and decodes its last Subject and From lines with email.header.decode_header.
Prints the number of fields compared, the share that agree, and the first N
differences (default 20) with the raw header line.  With --min the exit
status is 1 when the agreement is below PERCENT.

How the two sides are made comparable:
  * Python's side: the header is unfolded as RFC 5322 says (the line break
    before the blanks goes), decoded with decode_header, which drops the
    white space between adjacent encoded words (RFC 2047, 6.2); each part
    is decoded in its character set with errors replaced by U+FFFD.
  * On both sides runs of spaces and tabs count as one space, and blanks at
    either end of the value are left out: the filter collapses the blanks
    around a fold into one space, RFC 5322 keeps them all.
  * A character beyond 16 bits counts as U+FFFD: the host interface carries
    16-bit characters, and the filter shows such characters as U+FFFD.
  * A message without a Subject line lists "None"; one without a From line
    lists the separator line's sender word ("None" when there is none).
  * Bytes outside encoded words are read as the host shows them: UTF-8
    where they form UTF-8, Windows-1252 otherwise.

Differences are counted by cause.  One cause is known and reported apart:
labels such as "iso-8859-15" that the filter's character-set table reads as
ISO-8859-1 (it finds "8859-1" in them; the host offers no set for ISO-8859-10
and above), so the few characters where those sets differ from Latin-1 (the
euro sign, for one) show as their Latin-1 neighbours.

Nothing else than Python 3 and the built mboxhost is needed.
"""

import argparse
import codecs
import email.header
import email.parser
import email.policy
import json
import os
import re
import subprocess
import sys

BLANKS = re.compile(r"[ \t]+")
FOLD = re.compile(r"\r?\n(?=[ \t])|\r(?=[ \t])")


def normalise(text):
    text = "".join(c if ord(c) <= 0xFFFF else "\ufffd" for c in text)
    return BLANKS.sub(" ", text).strip(" ")


CP1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def raw_text(data):
    """Bytes outside encoded words, as the host documents it shows them:
    UTF-8 where they form UTF-8, Windows-1252 otherwise."""
    out, i = [], 0
    while i < len(data):
        if data[i] < 0x80:
            out.append(chr(data[i]))
            i += 1
            continue
        for n in (4, 3, 2):
            try:
                out.append(data[i:i + n].decode("utf-8"))
                i += n
                break
            except UnicodeDecodeError:
                continue
        else:
            b = data[i]
            out.append("\ufffd" if b in CP1252_UNDEFINED else bytes([b]).decode("cp1252"))
            i += 1
    return "".join(out)


def decode_part(raw, charset):
    if isinstance(raw, str):
        raw = raw.encode("latin-1")
    if charset is None:
        return raw_text(raw)
    try:
        codecs.lookup(charset)
    except LookupError:
        charset = "ascii"
    return raw.decode(charset, errors="replace")


def python_value(value):
    """The decoded text of a header value as compat32 gives it (raw bytes
    beyond ASCII arrive as surrogate escapes and are taken back to bytes)."""
    value = value.encode("utf-8", "surrogateescape").decode("latin-1")
    unfolded = FOLD.sub("", value)
    try:
        parts = email.header.decode_header(unfolded)
    except Exception:  # a header Python itself cannot take apart
        return raw_text(unfolded.encode("latin-1"))
    # The plain runs keep their own blanks; the parts are joined as they
    # stand (make_header would also put a space between an encoded word and
    # a following ":", which RFC 2047 does not ask for).
    return "".join(decode_part(raw, charset) for raw, charset in parts)


LATIN1_READ = re.compile(r"=\?[^?]*8859[-_]1[0-9][^?]*\?", re.IGNORECASE)


def cause(raw):
    if raw is not None and LATIN1_READ.search(raw):
        return "label read as ISO-8859-1 (iso-8859-1x)"
    return "other"


def separator_sender(data, offset):
    start = data.rfind(b"\n", 0, max(offset - 1, 0)) + 1
    line = data[start:offset].rstrip(b"\r\n")
    words = line.split(b" ")
    words = [w for w in words[1:] if w] if len(words) > 1 else []
    return raw_text(words[0]) if words else "None"


BLANK_LINE = re.compile(rb"\r?\n\r?\n|\r\r|\n\r\n|\r\n\r")


def header_block(data, offset):
    """The bytes from offset up to and including the blank line that ends
    the header block."""
    if data[offset:offset + 1] in (b"\n", b"\r"):
        return b""
    m = BLANK_LINE.search(data, offset)
    return data[offset:m.end() if m else len(data)]


def expected_fields(data, offset):
    parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)
    msg = parser.parsebytes(header_block(data, offset))
    # raw_items: the values as stored, raw bytes kept as surrogate escapes
    subjects = [v for k, v in msg.raw_items() if k.lower() == "subject"]
    senders = [v for k, v in msg.raw_items() if k.lower() == "from"]
    subject = python_value(str(subjects[-1])) if subjects else "None"
    sender = python_value(str(senders[-1])) if senders else separator_sender(data, offset)
    raw_subject = str(subjects[-1]) if subjects else None
    raw_sender = str(senders[-1]) if senders else None
    return (subject, raw_subject), (sender, raw_sender)


def main(argv):
    p = argparse.ArgumentParser(description="Compare mboxhost's subjects and senders with Python's email.header.")
    p.add_argument("mailbox")
    p.add_argument("--mboxhost", default=os.path.join(os.path.dirname(__file__), "..", "build", "native", "bin",
                                                      "mboxhost"))
    p.add_argument("--show", type=int, default=20, help="differences to print")
    p.add_argument("--min", type=float, default=None, help="fail below this agreement in percent")
    args = p.parse_args(argv[1:])

    with open(args.mailbox, "rb") as f:
        data = f.read()
    run = subprocess.run([args.mboxhost, "list", "--json", args.mailbox], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr.decode("utf-8", "replace"))
        return 2
    rows = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines() if line.strip()]

    compared = agreed = 0
    differences = []
    for row in rows:
        if row.get("offset") is None:
            continue
        for (want, raw), name in zip(expected_fields(data, row["offset"]), ("subject", "sender")):
            got = normalise(row[name])
            want = normalise(want)
            compared += 1
            if got == want:
                agreed += 1
            else:
                differences.append((row["number"], name, raw, got, want))

    share = 100.0 * agreed / compared if compared else 100.0
    print(f"{args.mailbox}: {len(rows)} messages, {compared} fields, {agreed} agree ({share:.3f} %), "
          f"{len(differences)} differ")
    causes = {}
    for d in differences:
        causes[cause(d[2])] = causes.get(cause(d[2]), 0) + 1
    for name, count in sorted(causes.items()):
        print(f"  {count} differ by cause: {name}")
    known = compared - causes.get("label read as ISO-8859-1 (iso-8859-1x)", 0)
    if known != compared and known:
        print(f"  without those labels: {known} fields, {agreed} agree ({100.0 * agreed / known:.3f} %)")
    for number, name, raw, got, want in differences[:args.show]:
        print(f"  message {number} {name}:")
        print(f"    header  {raw!r}")
        print(f"    mboxhost {got!r}")
        print(f"    python   {want!r}")
    if args.min is not None and share < args.min:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
