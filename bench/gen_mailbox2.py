#!/usr/bin/env python3
"""Writes a second kind of benchmark mailbox, built another way than
gen_mailbox.py's, so that no figure holds for one generator's habits only.

    gen_mailbox2.py OUT [--size 200M | --messages N] [--seed N]

The same arguments give the same bytes on the same Python (the seed drives
everything; the messages are written by Python's own email package, whose
folding and encoding choices may change between Python versions).

What differs from gen_mailbox.py:
  - sizes: message sizes drawn from a log-normal spread, as a personal
    mailbox has them: many one- and two-kilobyte notifications and replies,
    HTML newsletters of tens of kilobytes, now and then an attachment of a
    few hundred kilobytes (a median near 4 KB, a mean near 9 KB);
  - character sets: mostly UTF-8 (emoji and other characters beyond the
    16-bit range among them), then windows-1252 and ISO-8859-1, and a long
    tail that gen_mailbox.py does not write: windows-1253 to -1257,
    ISO-8859-6/8/9, KOI8-U, CP866, Macintosh, UTF-7, GB18030, EUC-JP,
    ks_c_5601-1987, windows-874, TIS-620, and labels in odd spelling
    ("Utf-8", "ISO_8859-1", "cp1252", "x-mac-roman", "us-ascii");
  - encoding: headers encoded and folded by email.header (long subjects
    become several encoded words over several lines, ISO-8859 text Q form,
    UTF-8 and the Asian sets B form), bodies by email.mime (UTF-8 text in
    base64, Latin text in quoted-printable), multipart/alternative
    newsletters, multipart/mixed with inline images;
  - dates in the forms mail programs write besides the plain one: no day of
    the week, "GMT" and "UT", a comment after the zone, a two-digit year,
    single-digit hours.

Body lines that begin with "From " are quoted as ">From " by the email
package's generator; separator lines have the asctime form.
"""

import argparse
import base64
import random
import sys
from email.generator import BytesGenerator
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
import io

from gen_mailbox import parse_size  # the same size words as the first generator

DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

# (weight, Python codec, label written, phrases)
CHARSETS = [
    (40, "utf-8", "utf-8", ["Your order has shipped 📦", "Café au lait ☕ tomorrow?", "Привет 👋 как дела",
                            "Photos from the trip 🏔️🌊", "Zażółć gęślą jaźń", "中文邮件主题测试",
                            "¿Nos vemos el sábado?", "ありがとうございました 🙏", "Ελληνικά 🇬🇷 νέα"]),
    (5, "utf-8", "Utf-8", ["Rückmeldung zum Angebot", "Année scolaire 2025/2026"]),
    (10, "cp1252", "windows-1252", ["“Weekly digest” – issue 42", "Smörgåsbord at Björn’s", "Résumé…"]),
    (3, "cp1252", "cp1252", ["Œuvre d’art — enchères", "Señal débil"]),
    (8, "iso-8859-1", "iso-8859-1", ["Réservation confirmée", "Größe und Farbe", "Ação de graças"]),
    (2, "iso-8859-1", "ISO_8859-1", ["Änderung der Öffnungszeiten"]),
    (2, "us-ascii", "us-ascii", ["Plain words in an encoded word", "Meeting notes"]),
    (2, "cp1253", "windows-1253", ["Καλημέρα από την Αθήνα", "Προσφορά εβδομάδας"]),
    (2, "cp1254", "windows-1254", ["Toplantı hatırlatması", "Şirket duyurusu"]),
    (2, "iso8859_9", "iso-8859-9", ["Güncelleme hakkında", "İyi bayramlar"]),
    (2, "cp1255", "windows-1255", ["שלום לכולם", "עדכון שבועי"]),
    (1, "iso8859_8", "iso-8859-8", ["הודעה חשובה"]),
    (2, "cp1256", "windows-1256", ["مرحبا بكم", "تقرير شهري"]),
    (1, "iso8859_6", "iso-8859-6", ["اجتماع الفريق"]),
    (2, "cp1257", "windows-1257", ["Sveiki visi", "Ātrā piegāde"]),
    (2, "koi8_u", "koi8-u", ["Привіт, колеги", "Звіт за місяць"]),
    (1, "cp866", "cp866", ["Старая кодировка DOS"]),
    (1, "mac_roman", "x-mac-roman", ["Café • Menü"]),
    (1, "mac_roman", "macintosh", ["Résumé ™ draft"]),
    (1, "utf-7", "utf-7", ["Grüße via UTF-7", "Ünïcödé"]),
    (2, "gb18030", "gb18030", ["会议纪要", "欢迎订阅我们的新闻"]),
    (2, "euc_jp", "euc-jp", ["お知らせ", "新製品のご案内"]),
    (2, "cp949", "ks_c_5601-1987", ["안녕하세요 고객님", "주간 소식"]),
    (1, "cp874", "windows-874", ["สวัสดีครับ"]),
    (1, "tis_620", "tis-620", ["ข่าวประจำสัปดาห์"]),
]

WORDS = (
    "order shipped tracking account password reset newsletter offer weekly digest photos trip family "
    "dinner tonight invoice attached payment received thanks again see you soon question about the "
    "flight booking hotel confirmation receipt subscription renew unsubscribe here notification comment "
    "reply thread pull request build passed failed review approved merged branch release candidate"
).split()

NAMES = ["Maria Rossi", "Kenji Sato", "Olga Petrova", "Ahmed Hassan", "Sofia Lindqvist", "Li Wei", "Noa Levi",
         "Mehmet Yılmaz", "Anna Kowalska", "João Silva", "Eleni Papadopoulou", "Ravi Kumar"]
DOMAINS = ["mail.example", "shop.example.com", "news.example.org", "example.net", "git.example.io",
           "travel.example.co.uk"]


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.weights = [c[0] for c in CHARSETS]
        self.n = 0

    def words(self, lo, hi):
        return " ".join(self.r.choice(WORDS) for _ in range(self.r.randint(lo, hi)))

    def charset(self):
        _, codec, label, phrases = self.r.choices(CHARSETS, self.weights)[0]
        return codec, label, self.r.choice(phrases)

    def encoded_words(self, text, codec, label):
        """RFC 2047 words of at most 75 characters, folded, in the label as written:
        Q form for the Latin sets, B form for the others."""
        latin = codec in ("iso-8859-1", "cp1252", "us-ascii", "iso8859_9", "cp1257", "mac_roman")
        words, piece = [], ""
        limit = 75 - len(label) - 7
        for ch in text:
            trial = piece + ch
            raw = trial.encode(codec)
            enc = len(self.q_form(raw)) if latin else (len(raw) + 2) // 3 * 4
            if enc > limit and piece:
                words.append(piece)
                piece = ch
            else:
                piece = trial
        if piece:
            words.append(piece)
        out = []
        for w in words:
            raw = w.encode(codec)
            if latin:
                out.append("=?%s?Q?%s?=" % (label, self.q_form(raw)))
            else:
                out.append("=?%s?B?%s?=" % (label, base64.b64encode(raw).decode("ascii")))
        return "\n ".join(out)

    @staticmethod
    def q_form(raw):
        return "".join("_" if b == 0x20 else chr(b) if 0x21 <= b <= 0x7E and chr(b) not in "=?_\t\"(),.:;<>@[\\]"
                       else "=%02X" % b for b in raw)

    def header_text(self, plain_share):
        """Plain words, or encoded words between plain ones, folded."""
        r = self.r
        if r.random() < plain_share:
            return self.words(2, 12)
        codec, label, phrase = self.charset()
        if r.randrange(4) == 0:  # long: several encoded words over several lines
            phrase = " ".join([phrase] * r.randint(2, 5))
        text = self.encoded_words(phrase, codec, label)
        if r.randrange(3) == 0:
            text = r.choice(["Re:", "Fwd:", "[news]", "AW:"]) + " " + text
        if r.randrange(3) == 0:
            text += "\n " + self.words(1, 4)
        return text

    def date(self):
        r = self.r
        day, mon, year = r.randint(1, 28), r.choice(MONTHS), r.randint(2001, 2026)
        hh, mm, ss = r.randrange(24), r.randrange(60), r.randrange(60)
        zone = r.choice(["+0000", "-0700", "+0100", "+0530", "-0300", "+1000"])
        form = r.randrange(8)
        wd = r.choice(DAYS)
        if form == 0:
            return "%d %s %d %02d:%02d:%02d %s" % (day, mon, year, hh, mm, ss, zone)
        if form == 1:
            return "%s, %d %s %d %02d:%02d:%02d GMT" % (wd, day, mon, year, hh, mm, ss)
        if form == 2:
            return "%s, %02d %s %d %02d:%02d:%02d %s (%s)" % (wd, day, mon, year, hh, mm, ss, zone,
                                                               r.choice(["PDT", "CET", "UTC", "IST"]))
        if form == 3:
            return "%s, %d %s %02d %d:%02d:%02d %s" % (wd, day, mon, year % 100, hh, mm, ss, zone)
        if form == 4:
            return "%s, %d %s %d %02d:%02d:%02d UT" % (wd, day, mon, year, hh, mm, ss)
        return "%s, %d %s %d %02d:%02d:%02d %s" % (wd, day, mon, year, hh, mm, ss, zone)

    def asctime(self):
        r = self.r
        return "%s %s %2d %02d:%02d:%02d %d" % (r.choice(DAYS), r.choice(MONTHS), r.randint(1, 28),
                                                  r.randrange(24), r.randrange(60), r.randrange(60),
                                                  r.randint(2001, 2026))

    def address(self):
        r = self.r
        return "%s%d@%s" % (r.choice(["noreply", "maria", "kenji", "olga", "billing", "notifications", "ahmed"]),
                            r.randrange(500), r.choice(DOMAINS))

    def prose(self, target):
        """Text of about target characters: paragraphs, quotes, a From line now and then."""
        r = self.r
        lines, size = [], 0
        while size < target:
            k = r.randrange(40)
            if k == 0:
                line = "From what I remember, " + self.words(4, 9)
            elif k < 4:
                line = ""
            elif k < 10:
                line = "> " + self.words(3, 11)
            else:
                line = self.words(4, 14)
            lines.append(line)
            size += len(line) + 1
        return "\n".join(lines) + "\n"

    def localized(self, target):
        """Body text in a character set of the tail, and its codec."""
        codec, label, phrase = self.charset()
        try:
            phrase.encode(codec)
        except (UnicodeError, LookupError):
            codec, label = "utf-8", "utf-8"
        text = self.prose(target)
        lines = text.split("\n")
        for i in range(0, len(lines), 5):
            lines[i] = phrase + " " + lines[i]
        return "\n".join(lines), codec, label

    def html(self, target):
        r = self.r
        parts, size = ["<html><head><style>td{padding:4px}</style></head><body><table>"], 0
        while size < target:
            row = '<tr><td style="font-family:Arial;color:#%06x">%s</td><td><a href="https://%s/t/%d">%s</a></td></tr>' % (
                r.getrandbits(24), self.words(5, 20), r.choice(DOMAINS), r.getrandbits(40), self.words(1, 3))
            parts.append(row)
            size += len(row)
        parts.append("</table></body></html>")
        return "\n".join(parts)

    def text_part(self, text, codec, label):
        part = MIMEText(text.encode(codec).decode(codec), "plain", codec)
        if label != codec and part.get_content_charset() == codec:  # not one the email package converts
            part.set_param("charset", label)
        return part

    def message(self):
        r = self.r
        # log-normal size: median about 4 KB
        size = int(min(4 << 20, max(300, r.lognormvariate(8.3, 1.1))))
        kind = r.randrange(10)
        if kind < 5 or size < 2000:
            text, codec, label = self.localized(size) if r.randrange(3) == 0 else (self.prose(size), "us-ascii", "us-ascii")
            msg = self.text_part(text, codec, label)
        elif kind < 8:
            msg = MIMEMultipart("alternative")
            msg.attach(self.text_part(self.prose(size // 4), "utf-8", "utf-8"))
            msg.attach(MIMEText(self.html(size), "html", "utf-8"))
        else:
            msg = MIMEMultipart("mixed")
            msg.attach(self.text_part(self.prose(600), "utf-8", "utf-8"))
            blob = r.randbytes(max(256, size))
            if r.randrange(2) == 0:
                msg.attach(MIMEImage(blob, "png", name="image%d.png" % r.randrange(100)))
            else:
                att = MIMEApplication(blob, "octet-stream")
                if r.randrange(2) == 0:
                    att.add_header("Content-Disposition", "attachment", filename=("utf-8", "", self.charset()[2]))
                else:
                    att.add_header("Content-Disposition", "attachment", filename="%s.bin" % r.choice(WORDS))
                msg.attach(att)
        if msg.is_multipart():
            msg.set_boundary("----=_Part_%d_%d" % (self.n, r.getrandbits(32)))

        addr = self.address()
        for _ in range(r.randint(0, 3)):
            msg["Received"] = "from relay%d.%s by mx.%s with ESMTP id %x; %s" % (
                r.randrange(9), r.choice(DOMAINS), r.choice(DOMAINS), r.getrandbits(48), self.date())
        if r.randrange(10) == 0:
            msg["From"] = addr
        else:
            name = r.choice(NAMES)
            codec, label, _ = self.charset() if r.randrange(2) else ("utf-8", "UTF-8", None)
            try:
                name.encode(codec)
            except UnicodeError:
                codec, label = "utf-8", "utf-8"
            if all(ord(c) < 128 for c in name):
                msg["From"] = '"%s" <%s>' % (name, addr)
            elif r.randrange(3) == 0:  # the address folded onto the next line
                msg["From"] = "%s\n <%s>" % (self.encoded_words(name, codec, label), addr)
            else:
                msg["From"] = "%s <%s>" % (self.encoded_words(name, codec, label), addr)
        msg["To"] = "reader@example.org"
        msg["Subject"] = self.header_text(0.35)
        msg["Date"] = self.date()
        msg["Message-ID"] = "<%x.%d@%s>" % (r.getrandbits(48), self.n, r.choice(DOMAINS))
        if r.randrange(4) == 0:
            msg["List-Unsubscribe"] = "<https://%s/u/%x>, <mailto:leave-%x@%s>" % (
                r.choice(DOMAINS), r.getrandbits(64), r.getrandbits(32), r.choice(DOMAINS))
        msg.set_unixfrom("From %s %s" % (addr, self.asctime()))
        self.n += 1
        out = io.BytesIO()
        BytesGenerator(out, mangle_from_=True, maxheaderlen=0).flatten(msg, unixfrom=True, linesep="\n")
        data = out.getvalue()
        if not data.endswith(b"\n"):
            data += b"\n"
        return data + b"\n"  # the blank line before the next separator line


def main(argv):
    p = argparse.ArgumentParser(description="Write a deterministic benchmark mailbox of the second kind.")
    p.add_argument("out")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--size", help="approximate size, e.g. 200M (default 200M)")
    g.add_argument("--messages", type=int)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args(argv)
    size = parse_size(args.size) if args.size else (None if args.messages else 200 << 20)
    gen = Generator(args.seed)
    total = 0
    with open(args.out, "wb") as out:
        while (args.messages is None or gen.n < args.messages) and (size is None or total < size):
            data = gen.message()
            out.write(data)
            total += len(data)
    sys.stderr.write("%s: %d messages, %d bytes\n" % (args.out, gen.n, total))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
