#!/usr/bin/env python3
"""Reads a Unix mailbox the way the filter lists it, independently of the
filter's own code, and writes the expected listing: one line per message
with its start and end offsets and the three fields of its row as the host
receives them (characters, after encoded words are decoded).

The reading rules, in short:
  * Lines end at LF, CR, or CR LF taken as one.
  * The first line of the file is the first message's separator line,
    whatever it holds.  Later ones are "From " lines whose sender word has
    one "@" (or no "@" and a "-"), is followed by a space, and whose rest
    holds a ":"; in the body they count only after a blank line (or as the
    first body line), except in a "From -" mailbox, where every such line
    counts.  A header block can also run straight into such a line; a
    "From " line in a header block that is not one is a header line.
  * A header line with continuation lines is joined into one line: the
    blanks around the fold become one space, none between two encoded words
    (the line so far ends like one and the next begins with "=?").
  * Subject, From and Date header lines replace what came before them; a
    Content-Length value makes the body skip jump that many bytes first,
    when the jump lands where a message ends: the end of the file, or, at a
    line start (after an LF or a CR) or on a line end, a separator line or
    a blank line before one or before the end of the file; never in
    mid-line.
  * A message starts after its separator line and ends at the blank line
    directly before the next separator line, at that line when no blank line
    precedes it, or at the end of the file.
  * The row shows the Subject, From and Date lines without their name, the
    colon and one blank after it if there is one, "None" when nothing is left; without a From or Date
    header, the separator line's sender word and 24-byte date, byte by byte.

Usage: mbox_golden.py MAILBOX [OUTPUT]      (writes to stdout without OUTPUT)
       mbox_golden.py --all CORPUS_DIR OUT_DIR

Output format, one message per line, fields separated by tabs:
    number  start  end  subject  sender  date
Field texts are the characters the host receives.  Printable characters are
written as UTF-8; a backslash as \\\\, a tab as \\t, other characters below
U+00A0 as \\xHH and surrogates as \\uHHHH.
"""

import os
import sys

LF, CR, SP, TAB = 0x0A, 0x0D, 0x20, 0x09

OTHER, BLANK, SUBJECT, SEPARATOR, CONTENT_LENGTH, FROM, DATE, EOF = (
    "other", "blank", "subject", "separator", "content-length", "from", "date", "eof")

# Line beginnings, in the order they are tried.
LINE_NAMES = [(b"subject:", SUBJECT), (b"from ", SEPARATOR), (b"content-length:", CONTENT_LENGTH),
              (b"from:", FROM), (b"date:", DATE)]
PEEK = 15  # the longest name, "content-length:"


class Unsupported(Exception):
    """A field whose characters this script does not work out (double-byte
    and ISO-2022-JP encoded words)."""


# ---- lines --------------------------------------------------------------------

def line_end(data, p):
    """From p, the offset where the physical line's text stops and where the
    next line starts; None for the next start when the input ends first."""
    n = len(data)
    q = p
    while q < n and data[q] != LF and data[q] != CR:
        q += 1
    if q >= n:
        return q, None
    if data[q] == CR and q + 1 < n and data[q + 1] == LF:
        return q, q + 2
    return q, q + 1


def classify(data, p):
    """(class, where the next look starts).  Recognised header beginnings
    leave the position at the line start."""
    n = len(data)
    head = bytearray()
    q = p
    while len(head) < PEEK:
        if q >= n:
            return EOF, max(p, n)
        b = data[q]
        if b == LF or b == CR:
            if not head:
                return BLANK, line_end(data, p)[1]
            break
        head.append(b)
        q += 1
    head = bytes(head).split(b"\0", 1)[0].lower()
    for name, cls in LINE_NAMES:
        if head.startswith(name):
            return cls, p
    nxt = line_end(data, q)[1]
    return (OTHER, nxt) if nxt is not None else (EOF, n)


def rest_of_line(data, p):
    """Next line start after the line at p, or None at the end of input."""
    return line_end(data, p)[1]


def ends_with_encoded_word(text):
    if len(text) <= 4:
        return False
    i = text.find(b"=")
    if i < 0 or i + 1 >= len(text) or text[i + 1] != ord("?"):
        return False
    return text[-2:] == b"?="


CAPTURED_LINE_MAX = 65536  # bytes of a captured line that the row keeps


def read_unfolded(data, p):
    """(text, next position, cut) for the logical line at p, kept up to
    CAPTURED_LINE_MAX bytes; cut when the input ended inside it.
    Continuation lines begin with a space or tab."""
    text, q, cut = unfold_whole(data, p)
    return text[:CAPTURED_LINE_MAX], q, cut


def unfold_whole(data, p):
    n = len(data)
    text = bytearray()
    q = p
    while True:
        while q < n and data[q] != LF and data[q] != CR:
            text.append(data[q])
            q += 1
        if q >= n:
            return bytes(text), n, True
        q = line_end(data, q)[1]
        if not text:
            return b"", q, False
        if q >= n or data[q] not in (SP, TAB):
            return bytes(text), q, False
        while q < n and data[q] in (SP, TAB):
            q += 1
        # No space only between two encoded words (RFC 2047, 6.2): the text
        # so far ends like one and the continuation begins with "=?".
        glue = not (ends_with_encoded_word(bytes(text)) and data[q:q + 2] == b"=?")
        while text and text[-1] in (SP, TAB):
            text.pop()
        if glue:
            text.append(SP)


def content_length(data, p):
    """(value, next position or None) of the Content-Length line at p."""
    n = len(data)
    q = p + len(b"content-length:")
    while q < n and data[q] == SP:
        q += 1
    value = 0
    while q < n and 0x30 <= data[q] <= 0x39:
        value = (value * 10 + data[q] - 0x30) & 0xFFFFFFFF
        q += 1
    return value, rest_of_line(data, q)


# ---- separator lines ----------------------------------------------------------

ACCEPT, REJECT = "accept", "reject"


def test_separator(data, p, dash_style):
    """(ACCEPT | REJECT | EOF, next line start when rejected)."""
    answer, nxt = separator_answer(data, p, dash_style)
    if answer == REJECT and nxt is None:  # no line end before the end of input
        return EOF, len(data)
    return answer, nxt


def separator_answer(data, p, dash_style):
    n = len(data)
    if p + 5 > n:
        return EOF, n
    if data[p:p + 5].lower() != b"from ":
        return REJECT, rest_of_line(data, p + 5)
    q = p + 5
    prev, at, dash = SP, False, False
    while True:
        b = data[q] if q < n else None
        if b is None or b in (SP, LF, CR):
            break
        if b == ord("@") and not dash_style:
            if at:
                return REJECT, rest_of_line(data, q)
            at = True
        elif b == ord("-") and not at:
            dash = True if not dash_style else prev == SP
        prev = b
        q += 1
    if b is None:
        return EOF, n
    if b != SP or not (at or dash):
        return REJECT, line_end(data, q)[1]
    while q < n and data[q] not in (LF, CR):
        if data[q] == ord(":"):
            return ACCEPT, p
        q += 1
    if q >= n:
        return EOF, n
    return REJECT, line_end(data, q)[1]


def lands_on_boundary(data, t, dash_style):
    """Whether a Content-Length jump to t lands where a message ends: the
    end of the file, or, where a line begins (the byte before t an LF or a
    CR) or ends (t on an LF or a CR), a separator line or a blank line (LF,
    CR or CR LF) followed by a separator line or by the end of the file."""
    n = len(data)
    if t == n:
        return True
    if t > n:
        return False
    if data[t - 1] not in (LF, CR) and data[t] not in (LF, CR):  # mid-line: the sender's text
        return False
    if data[t] in (LF, CR):
        q = t + 1
        if data[t] == CR and q < n and data[q] == LF:
            q += 1
        if q == n:
            return True
        t = q
    return separator_answer(data, t, dash_style)[0] == ACCEPT


def skip_body(data, p, length, dash_style):
    """(SEPARATOR | EOF, offset where the message ends)."""
    if length and lands_on_boundary(data, p + length, dash_style):
        p += length
    prev_blank, blank_at = True, None
    while True:
        if p >= len(data):
            return EOF, max(p, len(data))
        start = p
        cls, nxt = classify(data, p)
        if cls == SEPARATOR:
            if prev_blank or dash_style:
                answer, nxt = test_separator(data, p, dash_style)
                if answer == ACCEPT:
                    if not prev_blank:
                        blank_at = None
                    return SEPARATOR, blank_at if blank_at is not None else start
                if answer == EOF:
                    return EOF, len(data)
            else:
                nxt = rest_of_line(data, p)
                if nxt is None:
                    return EOF, len(data)
            prev_blank = False
        elif cls in (SUBJECT, CONTENT_LENGTH, FROM, DATE):
            nxt = rest_of_line(data, p)
            if nxt is None:
                return EOF, len(data)
            prev_blank = False
        elif cls == BLANK:
            blank_at, prev_blank = start, True
        elif cls == OTHER:
            prev_blank = False
        else:
            return EOF, nxt
        p = nxt


def from_dash_style(data):
    head = data[:6].split(b"\0", 1)[0]
    if len(head) < 6 or head.lower() != b"from -":
        return False
    rest = bytearray()
    q = 6
    while len(rest) < 24:
        if q >= len(data):
            return False
        if data[q] in (CR, LF):
            break
        rest.append(data[q])
        q += 1
    return b":" in rest


def split_separator(line):
    """(sender word, date of at most 24 bytes) of a separator line."""
    n, i = len(line), 0
    while i < n and line[i] != SP:
        i += 1
    while i < n and line[i] == SP:
        i += 1
    s = i
    while i < n and line[i] != SP:
        i += 1
    sender = line[s:i]
    i = min(i + 1, n)
    while i < n and line[i] == SP:
        i += 1
    return sender, line[i:i + 24]


# ---- header text to characters --------------------------------------------------

def _mac(s):
    return (f"mac-{s}", f"apple-{s}", f"mac{s}", f"mac_{s}")


CHARSET_ROWS = [  # (gate names or None, [(names, kind)]); kind "table:CODEC" is decoded from Python's codec
    (None, [(("ascii", "plain"), "bytes"), (("utf-8", "utf8"), "utf-8"), (("utf-7", "utf7"), "utf-7")]),
    (("12",), [(("1250",), "bytes"), (("1251",), "bytes"), (("1252",), "bytes"), (("1253",), "bytes"),
               (("1254",), "bytes"), (("1255",), "bytes"), (("1256",), "bytes"), (("1257",), "bytes"),
               (("1258",), "table:cp1258")]),
    (("mac", "apple"), [(_mac(s), "bytes")
                        for s in ("romanian", "croatian", "iceland", "turkish", "cyrillic", "arabic", "greek",
                                  "hebrew", "roman")]),
    (("8859", "latin"), [((f"8859-{d}", f"8859_{d}") + ((f"latin{l}",) if l else ()), f"table:iso8859_{d}")
                         for d, l in (("10", "6"), ("11", ""), ("13", "7"), ("14", "8"), ("15", "9"), ("16", "10"))]
     + [((f"8859-{d}", f"8859_{d}", f"latin{l}"), "bytes")
        for d, l in (("1", "1"), ("2", "2"), ("3", "3"), ("4", "4"), ("9", "5"))]),
    (None, [(("8859-5", "8859_5", "cyrillic"), "bytes"), (("8859-6", "8859_6", "arabic"), "bytes"),
            (("8859-7", "8859_7", "greek"), "bytes"), (("8859-8", "8859_8", "hebrew"), "bytes"),
            (("koi8-r",), "bytes"), (("koi8-u", "koi8_u", "koi8u"), "table:koi8_u"), (("874",), "table:cp874"),
            (("tis-620", "tis_620", "tis620"), "table:tis_620"), (("2022-jp",), "iso-2022-jp"),
            (("euc-jp", "euc_jp", "eucjp", "euc-jis", "euc_jis", "eucjis", "ujis", "u-jis", "u_jis", "51932"),
             "double-byte"),
            (("932", "shift", "jis", "kanji"), "double-byte"), (("gb18030",), "double-byte"),
            (("936", "2312", "gbk", "chinese", "euc-cn"), "double-byte"),
            (("949", "5601", "korean", "euc-kr"), "double-byte"), (("950", "big5"), "double-byte"),
            (("866",), "bytes"), (("roman8",), "bytes")]),
]


def table_chars(raw, codec):
    out = []
    for b in raw:
        try:
            out.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            out.append(0xFFFD)
    return out


def charset_kind(label):
    label = label.lower()
    for gate, rows in CHARSET_ROWS:
        if gate is not None and not any(g in label for g in gate):
            continue
        for names, kind in rows:
            if any(name in label for name in names):
                return kind
    return "bytes"


B64 = {c: i for i, c in enumerate(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")}


def decode_b(text):
    n = len(text)
    at = lambda i: text[i] if i < n else 0
    out = bytearray()
    r = 0
    while r < n:
        values = []
        early = False
        for k in range(4):
            b = at(r + k)
            if b == ord("=") or b == 0:
                early = True
                break
            values.append(B64.get(b, 63))
        c = values + [0] * (4 - len(values))
        packed = [(c[0] * 4 + c[1] // 16) & 0xFF, ((c[1] % 16) * 16 + c[2] // 4) & 0xFF, ((c[2] % 4) * 64 + c[3]) & 0xFF]
        out += bytes(packed[:{4: 3, 3: 2, 2: 1}.get(len(values), 0)])
        r += 5 if early else 4
    return bytes(out)


def decode_q(text):
    n = len(text)
    hexval = lambda i: int(chr(text[i]), 16) if i < n and chr(text[i]) in "0123456789abcdefABCDEF" else 0
    out = bytearray()
    r = 0
    while r < n:
        b = text[r]
        if b == ord("="):
            out.append(hexval(r + 1) * 16 + hexval(r + 2))
            r += 3
        elif b == ord("_"):
            out.append(SP)
            r += 1
        else:
            out.append(b)
            r += 1
    return bytes(out)


def utf8_chars(raw):
    """A sequence broken by a byte that is no continuation byte, or cut by
    the end, is one U+FFFD; decoding resumes at the byte that broke it."""
    out, i, m = [], 0, len(raw)
    while i < m:
        b = raw[i]
        i += 1
        if b < 0x80:
            out.append(b)
            continue
        size = 2 if b <= 0xDF and b >= 0xC0 else 3 if 0xE0 <= b <= 0xEF else 4 if 0xF0 <= b <= 0xF7 else \
            5 if 0xF8 <= b <= 0xFB else 6 if 0xFC <= b <= 0xFD else 0
        if size == 0:
            continue
        v = b & {2: 0x1F, 3: 0x0F, 4: 0x07, 5: 0x03, 6: 0x01}[size]
        taken = 1
        while taken < size and i < m and raw[i] & 0xC0 == 0x80:
            v = v * 64 + (raw[i] & 0x3F)
            i += 1
            taken += 1
        if taken == size and size <= 3:
            out.append(v)
        elif taken == size and size == 4 and 0x10000 <= v <= 0x10FFFF:
            out += [0xD800 + ((v - 0x10000) >> 10), 0xDC00 + ((v - 0x10000) & 0x3FF)]  # UTF-16 pair
        else:
            out.append(0xFFFD)
    return out


def utf7_chars(raw):
    """RFC 2152 into UTF-16 units: "+" opens base64 up to the first byte
    outside the alphabet, a closing "-" is absorbed, "+-" is "+".  A byte of
    0x80 or above, a "+" before a byte that neither begins base64 nor is "-",
    and leftover bits of six or more or not zero are each one U+FFFD."""
    out, i, m = [], 0, len(raw)
    while i < m:
        b = raw[i]
        i += 1
        if b >= 0x80:
            out.append(0xFFFD)
        elif b != ord("+"):
            out.append(b)
        elif i < m and raw[i] == ord("-"):
            out.append(ord("+"))
            i += 1
        elif i < m:
            bits, count, any_ = 0, 0, False
            while i < m and raw[i] in B64:
                bits, count, any_ = (bits << 6) | B64[raw[i]], count + 6, True
                i += 1
                if count >= 16:
                    count -= 16
                    out.append((bits >> count) & 0xFFFF)
                    bits &= (1 << count) - 1
            if not any_ or count >= 6 or bits:
                out.append(0xFFFD)
            if i < m and raw[i] == ord("-"):
                i += 1
    return out


def encoded_word(f, i):
    """(characters, resume position) of the encoded word at f[i:], or None."""
    n = len(f)
    j = k = i + 2
    while True:
        if k >= n:
            return None
        if f[k] == ord("?"):
            break
        if f[k] == 0 or k - j >= 31:
            return None
        k += 1
    label = f[j:k].decode("latin-1")
    e = k + 1
    if e + 1 >= n or chr(f[e]) not in "QqBb" or f[e + 1] != ord("?"):
        return None
    t = m = e + 2
    while m < n and f[m] != 0 and not (f[m] == ord("?") and m + 1 < n and f[m + 1] == ord("=")):
        m += 1
    raw = (decode_b if chr(f[e]) in "Bb" else decode_q)(f[t:m]).split(b"\0", 1)[0]
    kind = charset_kind(label)
    if kind == "utf-8":
        chars = utf8_chars(raw)
    elif kind == "utf-7":
        chars = utf7_chars(raw)
    elif kind == "bytes":
        chars = list(raw)
    elif kind.startswith("table:"):
        chars = table_chars(raw, kind[6:])
    else:
        raise Unsupported(f"encoded word in {label}")
    return chars, m + 2, m < n and f[m] == ord("?")


def header_chars(f):
    out, i, n = [], 0, len(f)
    while i < n:
        if f[i] == ord("=") and i + 1 < n and f[i + 1] == ord("?"):
            word = encoded_word(f, i)
            if word is not None:
                chars, i, closed = word
                out += chars
                # Blanks between a word closed by "?=" and the next encoded
                # word are not shown (RFC 2047 6.2).
                j = i
                while closed and j < n and f[j] in (SP, TAB):
                    j += 1
                if j > i and f[j:j + 2] == b"=?" and encoded_word(f, j) is not None:
                    i = j
                continue
        out.append(f[i])
        i += 1
    return out


NONE = [ord(c) for c in "None"]


def value(line, name_length):
    """A header line's value: after the name's colon and one blank, if any."""
    return line[name_length + 1:] if line[name_length:name_length + 1] in (b" ", b"\t") else line[name_length:]


def row_fields(msg):
    subject = msg["subject"]
    subject = header_chars(value(subject, 8)) if subject is not None and value(subject, 8) else NONE
    if msg["from"] is not None:
        sender = header_chars(value(msg["from"], 5)) if value(msg["from"], 5) else NONE
    else:
        sender = list(msg["sender"]) if msg["sender"] else NONE
    date = msg["date"]
    if date is not None and value(date, 5):
        date = header_chars(value(date, 5))
    else:
        date = list(date if date is not None else msg["separator_date"])
    return subject, sender, date


# ---- the mailbox ------------------------------------------------------------------

def read_mailbox(data):
    dash_style = from_dash_style(data)
    messages = []
    p = 0
    while True:
        line, p, cut = read_unfolded(data, p)
        if cut:
            return messages
        sender, separator_date = split_separator(line)
        msg = {"start": p, "end": None, "subject": None, "from": None, "date": None,
               "sender": sender, "separator_date": separator_date}
        messages.append(msg)
        length = 0
        finished = False
        while not finished:
            cls, nxt = classify(data, p)
            if cls in (SUBJECT, FROM, DATE):
                text, p, cut = read_unfolded(data, p)
                msg[cls] = text
                if cut:
                    msg["end"] = p
                    return messages
            elif cls == CONTENT_LENGTH:
                length, p = content_length(data, p)
                if p is None:
                    msg["end"] = len(data)
                    return messages
            elif cls == OTHER:
                p = nxt
            elif cls == SEPARATOR:
                answer, after = test_separator(data, p, dash_style)
                if answer == ACCEPT:  # the header block runs into the next message
                    msg["end"] = p
                    finished = True
                elif answer == EOF:
                    msg["end"] = len(data)
                    return messages
                else:  # an ordinary header line
                    p = after
            elif cls == EOF:
                msg["end"] = nxt
                return messages
            else:  # the blank line that ends the header block
                found, msg["end"] = skip_body(data, nxt, length, dash_style)
                if found == EOF:
                    return messages
                p = msg["end"]
                cls, nxt = classify(data, p)
                if cls in (BLANK, OTHER):
                    p = nxt
                finished = True


def escape(chars):
    out = []
    for c in chars:
        if c == 0x5C:
            out.append("\\\\")
        elif c == TAB:
            out.append("\\t")
        elif 0x20 <= c < 0x7F or (c >= 0xA0 and not 0xD800 <= c <= 0xDFFF):
            out.append(chr(c))
        elif c < 0xA0:
            out.append(f"\\x{c:02x}")
        else:
            out.append(f"\\u{c:04x}")
    return "".join(out)


def listing(name, data):
    messages = read_mailbox(data)
    lines = [f"# {name}: {len(messages)} messages, {len(data)} bytes",
             "# number\tstart\tend\tsubject\tsender\tdate"]
    for i, msg in enumerate(messages):
        fields = row_fields(msg)
        lines.append("\t".join([str(i), str(msg["start"]), str(msg["end"])] + [escape(f) for f in fields]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 4 and argv[1] == "--all":
        corpus, out_dir = argv[2], argv[3]
        for name in sorted(os.listdir(corpus)):
            if not name.endswith(".mbox"):
                continue
            with open(os.path.join(corpus, name), "rb") as f:
                data = f.read()
            text = listing(name, data)
            with open(os.path.join(out_dir, name[:-len(".mbox")] + ".golden"), "w", encoding="utf-8") as f:
                f.write(text)
        return 0
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    text = listing(os.path.basename(argv[1]), data)
    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
