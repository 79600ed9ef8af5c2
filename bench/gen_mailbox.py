#!/usr/bin/env python3
"""Writes a deterministic, realistic mailbox for the benchmarks.

    gen_mailbox.py OUT [--size 300M | --messages N] [--profile mixed|small]
                       [--seed N] [--crlf] [--content-length]

The same arguments always give the same bytes (the seed drives everything).

Profiles:
  mixed  ordinary mail: text and HTML parts, quoted-printable, multipart
         messages with base64 attachments, a few of them several megabytes;
         about 65 KB a message on average.
  small  header-heavy short messages, as mailing-list archives are: long
         Received chains, DKIM signatures, List-* headers, References; about
         3.5 KB a message.
  single one message of about the given size: a short text part and one
         base64 attachment (for timing the extraction of one large message).
  tiny   minimal messages of about 250 bytes (a separator line, From,
         Subject, Date, two body lines): millions of messages in little
         space, for the cost per message as the index grows.

Both profiles write what makes header recognition work hard: Subject and
From lines folded, RFC 2047 encoded words in B and Q form in many character
sets (UTF-8, ISO-8859-x, windows-125x, KOI8-R, ISO-2022-JP, Shift_JIS, EUC-KR,
GB2312, Big5), display names as encoded words with the address folded onto
the next line, two encoded words across a fold, and ordinary folded text.
Body lines that begin with "From " are quoted as ">From " (and ">From " as
">>From "), as mbox writers do; separator lines have the asctime form
"From sender Www Mmm dd hh:mm:ss yyyy".

--crlf writes CR LF line ends everywhere.  --content-length adds a correct
Content-Length header to every message: the body's length in bytes, up to
the blank line that precedes the next separator line.

Nothing else is needed than Python 3; the output goes only to OUT.
"""

import argparse
import base64
import random
import sys

DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

WORDS = (
    "the mailbox message server please find attached report meeting tomorrow quarterly numbers "
    "review thanks regards update project schedule draft final question about invoice delivery "
    "status urgent weekend coffee release notes agenda budget customer contract signed copy "
    "minutes follow-up reminder holiday travel expenses approval deadline friday monday"
).split()

# Native texts per character set: (codec name for Python, MIME charset label, phrases).
CHARSET_TEXTS = [
    ("utf-8", "UTF-8", ["Grüße aus Köln", "Réunion de l'équipe", "Добрый день", "会議の議事録について",
                        "Ζωντανή μετάδοση", "Ελληνικά και English", "Zażółć gęślą jaźń", "naïve café déjà vu"]),
    ("utf-8", "utf-8", ["Überweisung bestätigt", "Fête à l'hôtel", "日本語の件名", "Привет из Москвы"]),
    ("iso-8859-1", "ISO-8859-1", ["Réunion de l'équipe", "Bäcker Müller", "Año nuevo señor", "Grüße"]),
    ("iso-8859-2", "iso-8859-2", ["Zażółć gęślą jaźń", "Příliš žluťoučký kůň", "Łódź i Kraków"]),
    ("iso-8859-15", "ISO-8859-15", ["Prix en €: 42", "Œuvres complètes", "Façade rénovée"]),
    ("iso-8859-5", "ISO-8859-5", ["Добрый день", "Отчёт за квартал"]),
    ("iso-8859-7", "iso-8859-7", ["Καλημέρα σας", "Συνάντηση αύριο"]),
    ("cp1252", "windows-1252", ["“Quoted” – and dashed…", "Café Zürich", "Smörgåsbord"]),
    ("cp1251", "windows-1251", ["Счёт на оплату", "Привет, коллеги"]),
    ("cp1250", "windows-1250", ["Schůzka zítra", "Ďakujem pekne"]),
    ("koi8-r", "KOI8-R", ["Новости недели", "Служебная записка"]),
    ("iso2022_jp", "ISO-2022-JP", ["会議の議事録について", "お世話になっております", "日本語の件名です"]),
    ("shift_jis", "Shift_JIS", ["見積書の送付", "ご確認ください", "表示テスト"]),
    ("euc_kr", "EUC-KR", ["안녕하세요", "회의 일정 안내"]),
    ("gb2312", "GB2312", ["会议通知", "你好世界"]),
    ("big5", "Big5", ["會議通知", "您好"]),
]

FIRST_NAMES = ["Alice", "Bob", "Renée", "Jörg", "Taro", "Zoë", "Łukasz", "Ольга", "José", "Ann", "Chen", "Priya"]
LAST_NAMES = ["Example", "Müller", "François", "山田", "Kowalski", "Иванова", "García", "Builder", "Nguyen"]
DOMAINS = ["example.org", "example.com", "example.net", "mail.example.de", "lists.example.jp", "corp.example"]


class Writer:
    """Collects one message's text; line ends are written as \\n and converted at the end."""

    def __init__(self):
        self.parts = []

    def line(self, text=""):
        self.parts.append(text)
        self.parts.append("\n")

    def text(self):
        return "".join(self.parts)


class Generator:
    def __init__(self, seed, profile, crlf, content_length):
        self.r = random.Random(seed)
        self.profile = profile
        self.eol = b"\r\n" if crlf else b"\n"
        self.content_length = content_length
        self.n = 0

    # ---- pieces ------------------------------------------------------------

    def words(self, count):
        return " ".join(self.r.choice(WORDS) for _ in range(count))

    def asctime(self):
        r = self.r
        return "%s %s %2d %02d:%02d:%02d %d" % (r.choice(DAYS), r.choice(MONTHS), r.randint(1, 28),
                                                  r.randrange(24), r.randrange(60), r.randrange(60),
                                                  r.randint(1998, 2025))

    def rfc_date(self):
        r = self.r
        zone = r.choice(["+0000", "+0100", "+0200", "-0500", "-0800", "+0900", "+0530"])
        return "%s, %d %s %d %02d:%02d:%02d %s" % (r.choice(DAYS), r.randint(1, 28), r.choice(MONTHS),
                                                    r.randint(1998, 2025), r.randrange(24), r.randrange(60),
                                                    r.randrange(60), zone)

    def address(self):
        r = self.r
        local = r.choice(["alice", "bob", "renee", "joerg.mueller", "taro", "list-bounces", "noreply",
                          "j.smith", "support", "info"])
        return "%s%d@%s" % (local, r.randrange(1000), r.choice(DOMAINS))

    def encoded_word(self, codec, label, text, form=None):
        """One RFC 2047 encoded word (or several when the text is long)."""
        raw = text.encode(codec)
        form = form or self.r.choice("BQ")
        if form == "B":
            return "=?%s?B?%s?=" % (label, base64.b64encode(raw).decode("ascii"))
        out = []
        for b in raw:
            c = chr(b)
            if b == 0x20:
                out.append("_")
            elif 0x21 <= b <= 0x7E and c not in "=?_\t":
                out.append(c)
            else:
                out.append("=%02X" % b)
        return "=?%s?Q?%s?=" % (self.r.choice([label, label.lower()]), "".join(out))

    def charset_phrase(self):
        codec, label, phrases = self.r.choice(CHARSET_TEXTS)
        return codec, label, self.r.choice(phrases)

    def subject(self, w):
        r = self.r
        kind = r.randrange(10)
        prefix = r.choice(["", "", "Re: ", "Fwd: ", "[list] ", "AW: "])
        if kind < 3:
            w.line("Subject: " + prefix + self.words(r.randint(2, 9)))
        elif kind == 3:
            # ordinary folded text
            w.line("Subject: " + prefix + self.words(r.randint(6, 10)))
            w.line(r.choice(["\t", " ", "  "]) + self.words(r.randint(3, 8)))
        elif kind in (4, 5):
            codec, label, phrase = self.charset_phrase()
            w.line("Subject: " + prefix + self.encoded_word(codec, label, phrase))
        elif kind == 6:
            # two encoded words across a fold: joined without a space
            codec, label, phrase = self.charset_phrase()
            half = max(1, len(phrase) // 2)
            w.line("Subject: " + prefix + self.encoded_word(codec, label, phrase[:half]))
            w.line(" " + self.encoded_word(codec, label, phrase[half:]))
        elif kind == 7:
            # encoded word, then plain text on a continuation line
            codec, label, phrase = self.charset_phrase()
            w.line("Subject: " + self.encoded_word(codec, label, phrase) + " " + self.words(2))
            w.line("\t" + self.words(r.randint(2, 5)))
        elif kind == 8:
            # mixed plain and encoded text on one line
            codec, label, phrase = self.charset_phrase()
            w.line("Subject: %s%s %s %s" % (prefix, self.words(2), self.encoded_word(codec, label, phrase),
                                              self.words(2)))
        else:
            # all caps name, blanks after the colon
            w.line("SUBJECT:   " + self.words(r.randint(1, 5)))

    def sender(self, w, addr):
        r = self.r
        kind = r.randrange(8)
        first, last = r.choice(FIRST_NAMES), r.choice(LAST_NAMES)
        if kind == 0:
            w.line("From: " + addr)
        elif kind == 1:
            w.line('From: "%s %s" <%s>' % (first.encode("ascii", "replace").decode(), "Example", addr))
        elif kind in (2, 3):
            # display name as an encoded word, the address folded onto the next line
            codec, label = r.choice([("utf-8", "UTF-8"), ("iso-8859-1", "ISO-8859-1"), ("utf-8", "utf-8")])
            name = "%s %s" % (first, last)
            try:
                name.encode(codec)
            except UnicodeEncodeError:
                codec, label = "utf-8", "UTF-8"
            w.line("From: " + self.encoded_word(codec, label, name))
            w.line(" <%s>" % addr)
        elif kind == 4:
            codec, label, phrase = r.choice([("iso2022_jp", "ISO-2022-JP", "山田 太郎"),
                                             ("shift_jis", "Shift_JIS", "鈴木 花子"),
                                             ("koi8-r", "KOI8-R", "Ольга Иванова"),
                                             ("cp1251", "windows-1251", "Иван Петров")])
            w.line("From: %s <%s>" % (self.encoded_word(codec, label, phrase), addr))
        elif kind == 5:
            w.line("From: %s (%s %s)" % (addr, "Bob", self.encoded_word("iso-8859-1", "iso-8859-1", "Bäcker")))
        elif kind == 6:
            w.line("from: %s %s <%s>" % ("Ann", "Example", addr))
        else:
            pass  # no From header: the separator line's sender is shown

    def received(self, w):
        r = self.r
        w.line("Received: from mx%d.%s (mx%d.%s [192.0.2.%d])" % (r.randrange(9), r.choice(DOMAINS), r.randrange(9),
                                                                  r.choice(DOMAINS), r.randrange(255)))
        w.line("\tby mail.example.org (Postfix) with ESMTPS id %08X" % r.getrandbits(32))
        w.line("\tfor <reader@example.org>; " + self.rfc_date())

    def headers(self, w, addr, extra_heavy):
        r = self.r
        w.line("Return-Path: <%s>" % addr)
        for _ in range(r.randint(2, 7) if extra_heavy else r.randint(1, 3)):
            self.received(w)
        if extra_heavy or r.randrange(3) == 0:
            w.line("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=%s; s=sel%d;" % (r.choice(DOMAINS),
                                                                                            r.randrange(9)))
            w.line("\th=from:to:subject:date:message-id; bh=%s;" % base64.b64encode(r.randbytes(32)).decode())
            sig = base64.b64encode(r.randbytes(192)).decode()
            w.line("\tb=" + sig[:70])
            for i in range(70, len(sig), 72):
                w.line("\t " + sig[i:i + 72])
        w.line("Message-ID: <%d.%d@%s>" % (r.getrandbits(40), self.n, r.choice(DOMAINS)))
        order = ["from", "to", "subject", "date"]
        r.shuffle(order)
        for name in order:
            if name == "from":
                self.sender(w, addr)
            elif name == "to":
                w.line("To: reader@example.org" + (",\n    other%d@example.com" % r.randrange(99)
                                                   if r.randrange(4) == 0 else ""))
            elif name == "subject":
                self.subject(w)
            else:
                w.line(r.choice(["Date: ", "Date: ", "DATE: ", "date:"]) + self.rfc_date())
        if extra_heavy:
            w.line("List-Id: Project discussion <project.lists.example.org>")
            w.line("List-Unsubscribe: <mailto:project-leave@lists.example.org>,")
            w.line(" <https://lists.example.org/unsubscribe/project>")
            w.line("List-Archive: <https://lists.example.org/archive/project>")
            w.line("Precedence: list")
            if r.randrange(2) == 0:
                refs = " ".join("<%d@%s>" % (r.getrandbits(32), r.choice(DOMAINS)) for _ in range(r.randint(1, 6)))
                w.line("In-Reply-To: <%d@%s>" % (r.getrandbits(32), r.choice(DOMAINS)))
                w.line("References: " + refs.replace("> <", ">\n <"))
            w.line("X-Spam-Status: No, score=-%d.%d required=5.0 tests=BAYES_00,DKIM_SIGNED," % (r.randrange(9),
                                                                                                 r.randrange(9)))
            w.line("\tDKIM_VALID,SPF_PASS autolearn=ham version=3.4.6")
        w.line("MIME-Version: 1.0")
        if r.randrange(6) == 0:
            w.line("X-Mailer: bench generator %d.%d" % (r.randrange(5), r.randrange(10)))
        if r.randrange(12) == 0:
            w.line("Content-Transfer-Encoding: 8bit")

    def text_lines(self, w, count):
        r = self.r
        for _ in range(count):
            kind = r.randrange(100)
            if kind < 10:
                w.line()
            elif kind < 12:
                # quoted as an mbox writer does
                w.line(">From the archive: " + self.words(6))
            elif kind < 13:
                w.line(">>From an older quote: " + self.words(4))
            elif kind < 14:
                w.line("from here on " + self.words(5))
            elif kind < 15:
                w.line("Subject: quoted in the body " + self.words(3))
            elif kind < 17:
                w.line(self.words(60))  # a long unwrapped line
            elif kind < 35:
                w.line("> " + self.words(r.randint(4, 12)))
            else:
                w.line(self.words(r.randint(5, 13)))

    def qp_lines(self, w, count):
        r = self.r
        for _ in range(count):
            text = self.words(r.randint(8, 14)) + " Gr=C3=BC=C3=9Fe caf=C3=A9"
            while len(text) > 75:
                w.line(text[:75] + "=")
                text = text[75:]
            w.line(text)

    def base64_part(self, w, size):
        data = base64.encodebytes(self.r.randbytes(size)).decode("ascii")
        w.parts.append(data)  # 76-character lines, each ending in \n

    def body(self, w):
        r = self.r
        if self.profile == "single":
            boundary = "=_bench_single"
            w.line('Content-Type: multipart/mixed; boundary="%s"' % boundary)

            def single(b):
                b.line("--" + boundary)
                b.line("Content-Type: text/plain; charset=utf-8")
                b.line()
                self.text_lines(b, 40)
                b.line("--" + boundary)
                b.line('Content-Type: application/octet-stream; name="disk.img"')
                b.line("Content-Transfer-Encoding: base64")
                b.line()
                self.base64_part(b, max(1, self.single_size * 3 // 4))
                b.line("--" + boundary + "--")
            return single
        if self.profile == "small":
            w.line("Content-Type: text/plain; charset=utf-8")
            return lambda b: self.text_lines(b, r.randint(4, 40))
        kind = r.randrange(10)
        if kind < 4:
            w.line("Content-Type: text/plain; charset=utf-8")
            return lambda b: self.text_lines(b, r.randint(10, 300))
        if kind < 5:
            w.line("Content-Type: text/plain; charset=utf-8")
            w.line("Content-Transfer-Encoding: quoted-printable")
            return lambda b: self.qp_lines(b, r.randint(10, 200))
        boundary = "=_bench_%08x" % r.getrandbits(32)
        w.line('Content-Type: multipart/mixed; boundary="%s"' % boundary)

        def multipart(b):
            b.line("This is a multi-part message in MIME format.")
            b.line()
            b.line("--" + boundary)
            b.line("Content-Type: text/plain; charset=utf-8")
            b.line()
            self.text_lines(b, r.randint(5, 80))
            if r.randrange(3) == 0:
                b.line("--" + boundary)
                b.line("Content-Type: text/html; charset=utf-8")
                b.line("Content-Transfer-Encoding: quoted-printable")
                b.line()
                b.line("<html><body><p>")
                self.qp_lines(b, r.randint(5, 60))
                b.line("</p></body></html>")
            for _ in range(r.randint(1, 2)):
                big = r.randrange(80)
                if big == 0:
                    size = r.randint(2 << 20, 6 << 20)  # a multi-megabyte attachment
                elif big < 5:
                    size = r.randint(100 << 10, 400 << 10)
                else:
                    size = r.randint(2 << 10, 40 << 10)
                name = r.choice(["report.pdf", "photo.jpg", "data.xlsx", "archive.zip", "scan.tiff"])
                b.line("--" + boundary)
                b.line('Content-Type: application/octet-stream; name="%s"' % name)
                b.line("Content-Transfer-Encoding: base64")
                if r.randrange(3) == 0:
                    codec, label, phrase = self.charset_phrase()
                    b.line("Content-Disposition: attachment;")
                    b.line(' filename="%s"' % self.encoded_word(codec, label, phrase, "B"))
                else:
                    b.line('Content-Disposition: attachment; filename="%s"' % name)
                b.line()
                self.base64_part(b, size)
            b.line("--" + boundary + "--")
        return multipart

    # ---- one message --------------------------------------------------------

    def tiny_message(self):
        r = self.r
        n = self.n
        self.n += 1
        text = ("From user%d@example.org %s\nFrom: User %d <user%d@example.org>\nSubject: note %d\n"
                "Date: %s\n\nline one of message %d\nline two\n\n" %
                (n % 997, self.asctime(), n % 997, n % 997, n, self.rfc_date(), n))
        data = text.encode("ascii")
        return data.replace(b"\n", self.eol) if self.eol != b"\n" else data

    def message(self):
        r = self.r
        if self.profile == "tiny":
            return self.tiny_message()
        addr = self.address()
        head = Writer()
        sep_sender = addr if r.randrange(20) else "MAILER-DAEMON-%d@%s" % (r.randrange(9), r.choice(DOMAINS))
        head.line("From %s %s" % (sep_sender, self.asctime()))
        self.headers(head, addr, self.profile == "small")
        write_body = self.body(head)
        body = Writer()
        write_body(body)
        body_bytes = body.text().encode("utf-8")
        if self.eol != b"\n":
            body_bytes = body_bytes.replace(b"\n", self.eol)
        if self.content_length:
            head.line("Content-Length: %d" % len(body_bytes))
        head.line()
        head_bytes = head.text().encode("utf-8")
        if self.eol != b"\n":
            head_bytes = head_bytes.replace(b"\n", self.eol)
        self.n += 1
        # The blank line after the body separates it from the next separator line.
        return head_bytes + body_bytes + self.eol


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().rstrip("B")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def main(argv):
    p = argparse.ArgumentParser(description="Write a deterministic benchmark mailbox.")
    p.add_argument("out", help="the mailbox file to write")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--size", help="approximate size, e.g. 300M, 100M, 50K (default 100M)")
    g.add_argument("--messages", type=int, help="number of messages")
    p.add_argument("--profile", choices=["mixed", "small", "single", "tiny"], default="mixed")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--crlf", action="store_true", help="CR LF line ends")
    p.add_argument("--content-length", action="store_true", help="a correct Content-Length header per message")
    args = p.parse_args(argv)

    size = parse_size(args.size) if args.size else (None if args.messages else 100 << 20)
    gen = Generator(args.seed, args.profile, args.crlf, args.content_length)
    if args.profile == "single":
        gen.single_size = size if size is not None else 50 << 20
        size, args.messages = None, 1
    total = 0
    with open(args.out, "wb") as out:
        while True:
            if args.messages is not None and gen.n >= args.messages:
                break
            if size is not None and total >= size:
                break
            data = gen.message()
            out.write(data)
            total += len(data)
    sys.stderr.write("%s: %d messages, %d bytes\n" % (args.out, gen.n, total))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
