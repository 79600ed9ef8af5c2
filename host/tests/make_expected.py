#!/usr/bin/env python3
"""Prints the listing that 'mboxhost list --plain' should give for a mailbox,
worked out without the filter: messages are split here, header values are
decoded with Python's email package.  Its output is reviewed by eye and
checked in under expected/ (see README.md there).

    python3 make_expected.py MAILBOX > expected/NAME.tsv

The rules applied are the host's documented ones:
  - a message starts after a line "From " + sender + ... that follows a
    blank line, or after the first line of the file whatever it holds; the sender word holds one
    "@" (or no "@" and a "-"), is ended by a space, and a ":" follows on
    the line; the offset printed is that of the byte after the line end;
  - the last Subject, From and Date header of the header block count; the
    field is the header line unfolded, without its name and colon and one
    blank (space or tab) if one follows, RFC 2047 words decoded;
  - no Subject (or a Subject line with nothing after that): "None"; a From
    line with nothing after that: "None"; no From: the separator line's
    sender word, "None" when it is empty; no Date: the 24 bytes of the
    separator line after the sender word; fields() also tells these
    missing fields (null in JSON) from a header whose text is "None";
  - subject and sender lose the spaces and tabs at either end;
  - bytes outside encoded words are UTF-8 where they form UTF-8, and
    Windows-1252 otherwise;
  - in the plain format, tabs and line ends become spaces and other
    control characters U+FFFD;
  - a sixth column gives the date in ISO 8601 UTC, read with Python's
    email.utils.parsedate_tz from the Date header, or from the whole of the
    separator line after the sender word (not only its first 24 bytes,
    which are tried when the whole does not read);
    two- and three-digit years as RFC 5322 4.3 has them (below 50: 20xx,
    else 19xx), a few zone names Python does not know (MET, CET, JST...)
    from the table below, empty when the date cannot be read.
"""
import datetime
import email.utils
import re
import sys
from email.header import decode_header

LINE = re.compile(rb'[^\r\n]*(?:\r\n|\r|\n)?')
CP1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def lines_with_offsets(data):
    pos = 0
    while pos < len(data):
        m = LINE.match(data, pos)
        yield pos, m.group(0)
        pos = m.end()


def strip_end(line):
    return line.rstrip(b'\r\n')


def is_separator(line):
    body = strip_end(line)
    if body[:5].lower() != b'from ':
        return False
    word = re.match(rb'[^ \r\n]*', body[5:]).group(0)
    rest = body[5 + len(word):]
    if not rest.startswith(b' '):
        return False
    ats = word.count(b'@')
    if ats > 1 or (ats == 0 and b'-' not in word):
        return False
    return b':' in rest


def raw_text(data):
    """Bytes outside encoded words: UTF-8 where valid, else Windows-1252."""
    out = []
    i = 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
            continue
        for n in (4, 3, 2):
            try:
                out.append(data[i:i + n].decode('utf-8'))
                i += n
                break
            except UnicodeDecodeError:
                continue
        else:
            out.append('\ufffd' if b in CP1252_UNDEFINED else bytes([b]).decode('cp1252'))
            i += 1
    return ''.join(out)


def header_value(line, name_length):
    """The value of a header line: after the name's colon and one blank."""
    start = name_length + 1 if line[name_length:name_length + 1] in (b' ', b'\t') else name_length
    return line[start:]


def decode_value(value):
    """RFC 2047 decoding of a header value given as bytes."""
    parts = decode_header(value.decode('latin-1'))
    out = []
    for part, charset in parts:
        if isinstance(part, str):
            part = part.encode('latin-1')
        out.append(raw_text(part) if charset is None else part.decode(charset, 'replace'))
    return ''.join(out)


# Zone names beyond those email.utils knows, minutes east of UTC.
MORE_ZONES = {'MET': 60, 'CET': 60, 'MEZ': 60, 'MEST': 120, 'CEST': 120, 'MESZ': 120, 'EET': 120, 'EEST': 180,
              'WET': 0, 'WEST': 60, 'BST': 60, 'JST': 540, 'KST': 540, 'HKT': 480, 'MSK': 180}


def iso_date(text):
    """ISO 8601 UTC of a mail or separator date, '' when it cannot be read."""
    bare = re.sub(r'\([^()]*\)', ' ', text)  # comments (one level is all the mailboxes hold)
    t = email.utils.parsedate_tz(bare)
    if t is None:
        return ''
    year, month, day, hour, minute, second = t[:6]
    offset = t[9] or 0
    written = re.search(r'(?<![\d:])(\d{2,4})(?![\d:])', re.sub(r'^\s*\w*,', '', bare).split(str(day), 1)[-1])
    digits = written.group(1) if written else str(year)
    if len(digits) == 2 and 50 <= int(digits) <= 68:
        year -= 100  # Python reads 50..68 as 20xx
    elif len(digits) == 3:
        year = int(digits) + 1900
    if offset == 0:
        for word in re.findall(r'[A-Za-z]+', bare):
            if word.upper() in MORE_ZONES:
                offset = MORE_ZONES[word.upper()] * 60
    try:
        local = datetime.datetime(year, month, day, hour, minute, min(second, 59))
    except ValueError:
        return ''
    utc = local + datetime.timedelta(seconds=(1 if second == 60 else 0) - offset)
    return utc.strftime('%Y-%m-%dT%H:%M:%SZ')


def unfold(lines):
    text = strip_end(lines[0])
    for cont in lines[1:]:
        text = text.rstrip(b' \t') + b' ' + strip_end(cont).lstrip(b' \t')
    return text


def printable(s):
    out = []
    for ch in s:
        o = ord(ch)
        if ch in '\t\r\n':
            out.append(' ')
        elif o < 0x20 or 0x7F <= o < 0xA0:
            out.append('\ufffd')
        else:
            out.append(ch)
    return ''.join(out)


def separator_fields(line):
    """The sender word, the 24 date bytes, and the whole text after the sender."""
    body = strip_end(line)
    m = re.match(rb'[^ ]* *([^ ]*)', body)
    sender = m.group(1)
    rest = body[m.end() + 1:].lstrip(b' ')
    return sender, rest[:24], rest


def messages(data):
    """(offset, line) of every separator line.  The first line counts
    whatever it holds; a line cut off by the end of the file starts nothing."""
    starts = []
    prev_blank = True
    for offset, line in lines_with_offsets(data):
        complete = line.endswith((b'\n', b'\r'))
        if complete and ((prev_blank and is_separator(line)) or offset == 0):
            starts.append((offset, line))
        prev_blank = strip_end(line) == b''
    return starts


def fields(data):
    """Every message's fields as dicts: number, offset, date, sender,
    subject, date_iso ('' when unread); sender_missing and subject_missing
    tell a missing field (shown as 'None') from a header whose text is
    'None'."""
    rows = []
    starts = messages(data)
    for number, (offset, sep) in enumerate(starts):
        begin = offset + len(sep)
        end = starts[number + 1][0] if number + 1 < len(starts) else len(data)
        headers = {}
        current = None
        for _, line in lines_with_offsets(data[begin:end]):
            if strip_end(line) == b'':
                break
            if line[:1] in (b' ', b'\t') and current is not None:
                current.append(line)
                continue
            current = [line]
            name = line.split(b':', 1)[0].lower() if b':' in line else None
            if name in (b'subject', b'from', b'date'):
                headers[name] = current
        sender_word, sep_date, sep_rest = separator_fields(sep)
        subject = headers.get(b'subject')
        subject = unfold(subject) if subject else b''
        subject_missing = not header_value(subject, 8)
        subject = 'None' if subject_missing else decode_value(header_value(subject, 8))
        if b'from' in headers:
            line = unfold(headers[b'from'])
            sender_missing = not header_value(line, 5)
            sender = 'None' if sender_missing else decode_value(header_value(line, 5))
        else:
            sender_missing = not sender_word
            sender = 'None' if sender_missing else raw_text(sender_word)
        if b'date' in headers:
            line = unfold(headers[b'date'])
            date = decode_value(header_value(line, 5)) if header_value(line, 5) else raw_text(line)
            iso = iso_date(date)
        else:
            date = raw_text(sep_date)
            # The whole line first; what the row shows when only that reads.
            iso = iso_date(raw_text(sep_rest)) or iso_date(raw_text(sep_date))
        # The host shows subject and sender without blanks at either end.
        subject, sender = subject.strip(' \t'), sender.strip(' \t')
        rows.append({'number': number, 'offset': begin, 'date': date, 'sender': sender, 'subject': subject,
                     'date_iso': iso, 'sender_missing': sender_missing, 'subject_missing': subject_missing})
    return rows


def listing(data):
    return ['\t'.join([str(r['number']), str(r['offset']), printable(r['date']), printable(r['sender']),
                       printable(r['subject']), r['date_iso']]) for r in fields(data)]


def main():
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    out = sys.stdout.buffer
    for row in listing(data):
        out.write(row.encode('utf-8') + b'\n')


if __name__ == '__main__':
    main()
