"""Random mailboxes from a grammar of the shapes mbox files take, for the
round-trip tests: separator lines (plain, folded, "From -" style, odd
dates), header blocks (folded fields, a stray unindented "from " line,
Content-Length right, wrong or missing), bodies (quoted and unquoted
"From " lines in every spelling, long runs of ">", lines that only look
like separators, empty bodies), line ends (LF, CR LF, mixed), blank lines
between messages or none, and a last line without a line end.

    mailbox(seed)                 the bytes of one mailbox, the same for a seed
    mailbox(seed, modern=False)   without the shapes an older filter reads
                                  apart (a Content-Length landing within a
                                  line or in a message the rewrite quotes,
                                  ">" before "from" in other spellings)

What is easy to get wrong: a Content-Length is only "right" relative to
the body as written, so it is worked out after the body is made.
"""
import random

SENDERS = [b'alice@example.org', b'bob@example.net', b'MAILER-DAEMON', b'"odd sender"@example.com', b'x']
DATES = [b'Mon Jan  1 10:00:00 2001', b'Sat Jan  6 10:00:00 2024', b'Tue Aug  6 13:34:34 2002',
         b'Thu Nov 21 13:20:54 1996 +0100', b'Fri Feb 29 23:59:59 2008', b'Wed Dec 31 23:59:60 1969']
WORDS = [b'hello', b'From', b'from', b'FROM', b'>From', b'meet', b'at', b'noon', b'=?utf-8?q?caf=C3=A9?=', b'\xc3\xa9t\xc3\xa9',
         b'see', b'below.', b'From ceo@bank.example Mon Jan  1 10:00:00 2001', b'--', b'\t']


def _text(rng, low=0, high=8):
    return b' '.join(rng.choice(WORDS) for _ in range(rng.randint(low, high)))


def _separator(rng, nl):
    kind = rng.random()
    sender = b'-' if kind < 0.08 else rng.choice(SENDERS)
    line = b'From ' + sender + b' ' + rng.choice(DATES)
    if rng.random() < 0.1:
        line += b' remote from gateway'
    line += nl
    # A folded separator line: the continuation begins with a blank.
    while rng.random() < 0.15:
        line += rng.choice([b' ', b'\t', b'  ']) + _text(rng, 0, 3) + nl
    return line


def _body_line(rng, nl, after_blank, modern):
    r = rng.random()
    if r < 0.12:
        return b'From ' + _text(rng, 0, 4) + nl  # unquoted: a writer should have quoted it
    if r < 0.24:
        return b'>' * rng.randint(1, 4) + b'From ' + _text(rng, 0, 4) + nl
    if r < 0.30:
        return (b'>' * rng.randint(0, 3) if modern else b'') + rng.choice([b'from ', b'FROM ', b'fRom ', b'From', b'From\t']) + \
            _text(rng, 0, 3) + nl
    if r < 0.34:
        return b'From ' + rng.choice(SENDERS) + b' ' + rng.choice(DATES) + nl  # looks like a separator line
    if r < 0.36:
        # A run of ">" longer than any piece the filter hands over at once.
        return b'>' * rng.choice([70000, 65535, 131073]) + rng.choice([b'From x', b'from x' if modern else b'x', b'x']) + nl
    if r < 0.40:
        return b'Hi there, see below. From ceo@bank.example Mon Jan  1 10:00:00 2001' + nl
    if r < 0.50:
        return nl
    return _text(rng, 1, 10) + nl


def _message(rng, nl, modern):
    headers = []
    if rng.random() < 0.8:
        headers.append(b'Subject: ' + _text(rng, 0, 5))
    if rng.random() < 0.6:
        headers.append(b'From: ' + rng.choice(SENDERS))
    if rng.random() < 0.5:
        headers.append(b'Date: Sat, 6 Jan 2024 10:00:00 +0000')
    if rng.random() < 0.3:
        headers.append(b'X-Folded: one' + nl + b'\ttwo')
    if rng.random() < 0.1 and modern:
        headers.append(b'Received: by x' + nl + b'from [192.0.2.97]')  # an older filter starts a message there
    if rng.random() < 0.05:
        headers.append(b'Status: RO')
    rng.shuffle(headers)
    body_lines = []
    after_blank = True
    for _ in range(rng.choice([0, 0, 1, 2, 3, 5, 8])):
        line = _body_line(rng, nl, after_blank, modern)
        after_blank = line == nl
        body_lines.append(line)
    body = b''.join(body_lines)
    has_body = rng.random() < 0.9
    cl = rng.random()
    # The rewrite quotes "From " lines, which moves where a Content-Length
    # lands: a message it quotes carries none (the rewrite keeps the value
    # as it stands, so it may land on another line of the message).
    quoting = any(line.lstrip(b'>').startswith(b'From ') for line in body_lines)
    if cl < 0.35 and not quoting:
        exact = len(body)
        choices = [exact, exact] + ([exact + len(nl)] if modern else [])
        wrong = exact + rng.randint(-20, 40)
        if modern:
            choices += [wrong, 0, 10 ** 9, 99999999999999999999]
        else:
            # Only landings at a line start or past the end.
            starts = [0]
            for line in body_lines:
                starts.append(starts[-1] + len(line))
            choices += [rng.choice(starts), 10 ** 9]
        headers.append(b'Content-Length: ' + str(max(0, rng.choice(choices))).encode())
    head = b''.join(h + nl for h in headers)
    if not has_body:
        return head
    return head + nl + body


def mailbox(seed, modern=True):
    rng = random.Random(seed)
    nl = rng.choice([b'\n', b'\n', b'\n', b'\r\n'])
    mixed = rng.random() < 0.1
    out = b''
    if rng.random() < 0.05:
        out += nl
    for k in range(rng.randint(1, 6)):
        line_end = rng.choice([b'\n', b'\r\n']) if mixed else nl
        if k > 0 and rng.random() < 0.85:
            out += line_end  # the blank line before a separator; sometimes none
        out += _separator(rng, line_end) + _message(rng, line_end, modern)
    if rng.random() < 0.15 and out.endswith(nl):
        out = out[:-len(nl)]  # the last line without its line end
    return out
