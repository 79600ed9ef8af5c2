#!/usr/bin/env python3
"""Compares the subjects and senders that the reference host lists with
what Python's email.header makes of the same header lines.

    compare_headers.py MAILBOX [--mboxhost PATH] [--show N] [--min PERCENT]

Runs `mboxhost list --json MAILBOX`, then, for every row, reads the header
block of the message at the row's offset with Python's own parser (compat32)
and decodes its last Subject and From lines with email.header.decode_header.
Prints the number of fields compared, the share that agree, and the first N
differences (default 20) with the raw header line.  With --min the exit
status is 1 when the agreement up to runs of blanks is below PERCENT.

How the two sides are made comparable:
  * Python's side: the header is unfolded as RFC 5322 says (the line break
    before the blanks goes), decoded with decode_header, which drops the
    white space between adjacent encoded words (RFC 2047, 6.2); each part
    is decoded in its character set with errors replaced by U+FFFD.
  * Blanks at either end of the value are left out on Python's side, as
    the host leaves them out.  Nothing else is loosened: characters beyond
    16 bits count as they are (the filter sends them as surrogate pairs,
    the host joins them).
  * Two figures are given: exact agreement, and agreement when runs of
    spaces and tabs count as one space (the filter puts one space at a
    fold, whatever blanks stood around the line break; RFC 5322 keeps
    them all).
  * A message without a Subject line lists "None" (null in JSON); one
    without a From line lists the separator line's sender word ("None"
    when there is none).
  * Bytes outside encoded words are read as the host shows them: UTF-8
    where they form UTF-8, Windows-1252 otherwise.

Every difference is counted by its cause (see cause()): a label that the
filter's table gives to another set, a character beyond 16 bits shown as
U+FFFD, a first character lost after a colon without a blank, white space
left between encoded words, blanks at a fold, or other.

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


def trimmed(text):
    return text.strip(" \t")


def collapsed(text):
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
OTHER_SET = re.compile(r"=\?[^?]*(koi8-u|gb18030|tis-?620|windows-874|cp874|1258|euc-jp)[^?]*\?", re.IGNORECASE)
LABEL = re.compile(r"=\?([^?*]+)(?:\*[^?]*)?\?[bBqQ]\?")
# Sets whose characters the filter hands on as a host set that cannot carry
# all of them: GB18030's four-byte sequences and EUC-JP's JIS X 0212
# characters are U+FFFD by the filter's rule.
NARROWED = re.compile(r"=\?(gb18030|euc-jp)\?", re.IGNORECASE)


def unknown_label(raw):
    """A label of the line that Python's codecs do not know, or None."""
    for label in LABEL.findall(raw):
        try:
            codecs.lookup(label)
        except LookupError:
            return label
    return None
ADJACENT_WORDS = re.compile(r"\?=[ \t\r\n]+=\?")


def cause(raw, got, want):
    """The first cause that explains a difference."""
    if collapsed(got) == collapsed(want):
        return "blanks at a fold shown as one space"
    if raw is not None and LATIN1_READ.search(raw):
        return "label read as ISO-8859-1 (iso-8859-1x)"
    if raw is not None and unknown_label(raw) is not None:
        return "a label Python's codecs do not know (" + unknown_label(raw).lower() + "), shown by Python as U+FFFD"
    if raw is not None and NARROWED.search(raw) and "\ufffd" in got and "\ufffd" not in want:
        return ("a " + NARROWED.search(raw).group(1).lower() + " character beyond the host set it goes out in"
                " (GB18030 four-byte, JIS X 0212) shown as U+FFFD")
    if raw is not None and OTHER_SET.search(raw):
        return "label given another set (" + OTHER_SET.search(raw).group(1).lower() + ")"
    if any(ord(c) > 0xFFFF for c in want) and "\ufffd" in got:
        if collapsed(got) == collapsed("".join("\ufffd" if ord(c) > 0xFFFF else c for c in want)):
            return "character beyond 16 bits shown as U+FFFD"
    if want[1:] and collapsed(got) == collapsed(want[1:]):
        return "first character lost (no blank after the colon)"
    if raw is not None and ADJACENT_WORDS.search(raw) and collapsed(got).replace(" ", "") == collapsed(want).replace(" ", ""):
        return "white space between encoded words shown"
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
    run = subprocess.run([args.mboxhost, "list", "--json", "--quiet", args.mailbox], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr.decode("utf-8", "replace"))
        return 2
    rows = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines() if line.strip()]

    compared = exact = loose = 0
    differences = []
    for row in rows:
        if row.get("offset") is None:
            continue
        for (want, raw), name in zip(expected_fields(data, row["offset"]), ("subject", "sender")):
            got = row[name] if row[name] is not None else "None"  # null: a missing field
            want = trimmed(want)
            compared += 1
            if got == want:
                exact += 1
            else:
                if collapsed(got) == collapsed(want):
                    loose += 1
                differences.append((row["number"], name, raw, got, want))
    loose += exact

    def share(n):
        return 100.0 * n / compared if compared else 100.0

    print(f"{args.mailbox}: {len(rows)} messages, {compared} fields; exactly equal {exact} ({share(exact):.3f} %), "
          f"equal up to runs of blanks {loose} ({share(loose):.3f} %); {len(differences)} differ")
    causes = {}
    for d in differences:
        c = cause(d[2], d[3], d[4])
        causes[c] = causes.get(c, 0) + 1
    for name, count in sorted(causes.items(), key=lambda kv: -kv[1]):
        print(f"  {count} differ by cause: {name}")
    shown = [d for d in differences if collapsed(d[3]) != collapsed(d[4])] + \
            [d for d in differences if collapsed(d[3]) == collapsed(d[4])]
    for number, name, raw, got, want in shown[:args.show]:
        print(f"  message {number} {name} ({cause(raw, got, want)}):")
        print(f"    header  {raw!r}")
        print(f"    mboxhost {got!r}")
        print(f"    python   {want!r}")
    if args.min is not None and share(loose) < args.min:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
