#!/usr/bin/env python3
"""End-to-end tests of mboxhost: run the program as a user does and check
what it prints, writes and answers.

    e2e.py --exe PATH [--runner EMULATOR] --sample FILE --expected DIR
           [--corpus DIR] [TestClass ...]

Under the win32 build, --runner is the emulator (scripts/wine-run.sh) that
runs mboxhost.exe.  Expected bytes of extracted messages are worked out
here from the mailbox itself; expected listings are the reviewed files in
expected/.  Exit status: 0 passed, 1 failed, 77 when every test was skipped.
"""
import argparse
import csv
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_expected  # noqa: E402  (the splitting rules, also used for expected bytes)

ARGS = None
ON_WINDOWS_BUILD = False
CORPUS_LISTINGS = ['mailutils-search2', 'imaptest-sort-subject', 'imaptest-nil', 'perceval-mbox_unixfrom_encoding',
                   'perceval-mbox_unknown_encoding', 'sisimai-mbox-0', 'perl-mail-box-mbox-win',
                   'mailutils-teaparty', 'perceval-mbox_iso8859_encoding']
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures')


def command(*args):
    cmd = [ARGS.exe] + [str(a) for a in args]
    return ([ARGS.runner] + cmd) if ARGS.runner else cmd


def run_with_terminal_stderr(*args):
    """Runs the program with standard error on a pseudo-terminal (where
    progress is shown) and standard output discarded; gives the exit code
    and everything written to the terminal."""
    import pty
    master, slave = pty.openpty()
    proc = subprocess.Popen(command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b''
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        seen += chunk
    proc.wait(timeout=60)
    os.close(master)
    return proc.returncode, seen

def run(*args, **kw):
    kw.setdefault('stdout', subprocess.PIPE)
    kw.setdefault('stderr', subprocess.PIPE)
    kw.setdefault('stdin', subprocess.DEVNULL)
    kw.setdefault('timeout', 300)
    return subprocess.run(command(*args), **kw)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def expected_messages(data):
    """(start, bytes, bodiless) of every message as extraction should write
    it: from the byte after the separator line to the blank line before the
    next one, with one '>' taken from lines that are '>'s and then 'From '.
    bodiless: the blank line before the next separator line is the one that
    ends the header block (the message has no body)."""
    starts = make_expected.messages(data)
    out = []
    for i, (offset, line) in enumerate(starts):
        begin = offset + len(line)
        bodiless = False
        if i + 1 < len(starts):
            end = starts[i + 1][0]
            # The blank line before the next separator line is not written.
            blank = re.search(rb'(\r\n|\r|\n)\Z', data[begin:end])
            end -= len(blank.group(0)) if blank else 0
            lines = [make_expected.strip_end(l) for _, l in make_expected.lines_with_offsets(data[begin:end])]
            bodiless = blank is not None and b'' not in lines
        else:
            end = len(data)
        body = b''.join(line[1:] if re.match(rb'>+from ', line, re.I) else line
                        for _, line in make_expected.lines_with_offsets(data[begin:end]))
        out.append((begin, body, bodiless))
    return out


def corpus(name):
    if not ARGS.corpus:
        raise unittest.SkipTest('the mailbox corpus is not beside the checkout')
    path = os.path.join(ARGS.corpus, name + '.mbox')
    if not os.path.exists(path):
        raise unittest.SkipTest(path + ' is missing')
    return path


def expected_listing(name):
    return read(os.path.join(ARGS.expected, name + '.tsv')).decode('utf-8').splitlines()


def columns(s):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in s)


class Case(unittest.TestCase):
    def assertOneLineError(self, r, code, *pieces):
        err = r.stderr.decode('utf-8', 'replace')
        self.assertEqual(r.returncode, code, err)
        self.assertEqual(r.stdout, b'', 'nothing on standard output')
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith('mboxhost: '), err)
        for p in pieces:
            self.assertIn(p, lines[0])


class SampleListing(Case):
    def test_plain_listing_matches_the_expected_file(self):
        r = run('list', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b'')
        self.assertEqual(r.stdout.decode('utf-8').splitlines(), expected_listing('sample'))

    def test_words_of_the_double_byte_sets(self):
        """Pairs with and without a character, in each double-byte set; the
        pair 0xA2 0xE8 of KS C 5601 once made the Linux host crash."""
        cases = [(b'=?ks_c_5601-1987?B?oug=?=', '\ufffd\ufffd'),          # A2 E8: no character
                 (b'=?ks_c_5601-1987?B?x9Gx2yBh?=', '\ud55c\uae00 a'),    # 한글 a
                 (b'=?shift_jis?B?gqCCoLE=?=', '\u3042\u3042\uff71'),    # ああｱ
                 (b'=?gb2312?B?xOO6ww==?=', '\u4f60\u597d'),             # 你好
                 (b'=?big5?B?pECkQQ==?=', '\u4e00\u4e59')]               # 一乙
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'dbcs.mbox')
            with open(path, 'wb') as f:
                for word, _ in cases:
                    f.write(b'From a@example.org Mon Jan  1 00:00:00 2024\nSubject: ' + word +
                            b'\nFrom: a@example.org\n\nbody\n\n')
            r = run('list', '--json', path)
            self.assertEqual(r.returncode, 0, r.stderr)
            subjects = [json.loads(line)['subject'] for line in r.stdout.decode('utf-8').splitlines()]
            self.assertEqual(subjects, [want for _, want in cases])

    def test_folded_headers_match_the_expected_file(self):
        r = run('list', '--plain', os.path.join(FIXTURES, 'folded.mbox'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode('utf-8').splitlines(), expected_listing('folded'))

    def test_json_is_one_parsable_object_per_message(self):
        r = run('list', '--json', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
        expected = [line.split('\t') for line in expected_listing('sample')]
        self.assertEqual(len(rows), len(expected))
        # Which "None" is a missing field is read from the mailbox here.
        missing = make_expected.fields(read(ARGS.sample))
        for row, (number, offset, date, sender, subject, iso), m in zip(rows, expected, missing):
            self.assertEqual(row, {'mailbox': ARGS.sample, 'number': int(number), 'offset': int(offset),
                                   'date': date, 'date_iso': iso or None,
                                   'sender': None if m['sender_missing'] else sender,
                                   'subject': None if m['subject_missing'] else subject})

    def test_csv_reads_back_with_a_csv_reader(self):
        r = run('list', '--csv', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b'\r\n', r.stdout)
        records = list(csv.reader(io.StringIO(r.stdout.decode('utf-8'), newline='')))
        self.assertEqual(records[0], ['mailbox', 'number', 'offset', 'date', 'sender', 'subject', 'date_iso'])
        expected = [[ARGS.sample] + line.split('\t') for line in expected_listing('sample')]
        self.assertEqual(records[1:], expected)

    def test_table_fits_its_width_counting_wide_characters_twice(self):
        for width in (40, 72, 100):
            r = run('list', '--table', '--width', width, ARGS.sample)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.decode('utf-8').splitlines()
            self.assertEqual(len(lines), 1 + len(expected_listing('sample')))
            self.assertTrue(lines[0].lstrip().startswith('#'), lines[0])
            for line in lines:
                self.assertLessEqual(columns(line), width, line)
            # Long cells are cut with an ellipsis; the Japanese row is there.
            self.assertIn('\u2026', r.stdout.decode('utf-8'))
            self.assertIn('\u5c71\u7530', lines[3])  # 山田

    def test_several_mailboxes(self):
        r = run('list', ARGS.sample, ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode('utf-8')
        self.assertEqual(text.count('==> %s <==' % ARGS.sample), 2)
        r = run('list', '--json', ARGS.sample, ARGS.sample)
        rows = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
        self.assertEqual(len(rows), 2 * len(expected_listing('sample')))
        self.assertEqual({row['mailbox'] for row in rows}, {ARGS.sample})

    def test_one_missing_mailbox_fails_without_hiding_the_others(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, 'missing.mbox')
            r = run('list', '--json', missing, ARGS.sample)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stdout.decode('utf-8').splitlines()), len(expected_listing('sample')))
        self.assertEqual(len(r.stderr.decode('utf-8').splitlines()), 1)
        self.assertIn('missing.mbox', r.stderr.decode('utf-8'))

    def test_controls_reach_a_terminal_escaped_in_every_format(self):
        if sys.platform != 'linux' or ON_WINDOWS_BUILD:
            self.skipTest('a POSIX terminal of the native build')
        import pty
        subject = 'esc\x1b[31m bel\x07 c1\u009b rlo\u202e lri\u2066 end'
        with tempfile.TemporaryDirectory() as tmp:
            path = write(os.path.join(tmp, 'c.mbox'), b'From a@b Mon Jan  1 00:00:00 2024\nFrom: A\x1b]0;t\x07 <a@b>\n'
                         b'Subject: ' + subject.encode('utf-8') + b'\n\nbody\n')
            raw = '\x1b\x07\u009b\u202e\u2066'
            for fmt in ('--table', '--plain', '--csv', '--json'):
                with self.subTest(format=fmt):
                    master, slave = pty.openpty()
                    proc = subprocess.Popen(command('list', fmt, path), stdin=subprocess.DEVNULL, stdout=slave,
                                            stderr=subprocess.PIPE)
                    os.close(slave)
                    seen = b''
                    while True:
                        try:
                            chunk = os.read(master, 65536)
                        except OSError:
                            break
                        if not chunk:
                            break
                        seen += chunk
                    proc.wait(timeout=60)
                    os.close(master)
                    self.assertEqual(proc.returncode, 0, proc.stderr.read())
                    text = seen.decode('utf-8')
                    for c in raw:
                        self.assertNotIn(c, text)
                    if fmt == '--json':
                        # Escaped, the value is the same JSON string.
                        row = json.loads(text.replace('\r\n', '\n').splitlines()[0])
                        self.assertEqual(row['subject'], subject)
                    else:
                        self.assertIn('esc\ufffd[31m bel\ufffd c1\ufffd rlo\ufffd lri\ufffd', text)
            # Into a pipe the values go as they are.
            for fmt in ('--csv', '--json'):
                r = run('list', fmt, path)
                self.assertEqual(r.returncode, 0, r.stderr)
                if fmt == '--csv':
                    self.assertIn(subject.encode('utf-8'), r.stdout)
                else:
                    self.assertIn('\u202e'.encode('utf-8'), r.stdout)
                    self.assertEqual(json.loads(r.stdout)['subject'], subject)

    def test_empty_mailbox_lists_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, 'empty.mbox')
            open(empty, 'wb').close()
            r = run('list', empty)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b'', b''))
            r = run('list', '--table', empty)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(len(r.stdout.splitlines()), 1)  # the column heads only


class CorpusListing(Case):
    def test_listings_match_the_expected_files(self):
        for name in CORPUS_LISTINGS:
            with self.subTest(mailbox=name):
                path = corpus(name)
                r = run('list', '--plain', path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode('utf-8').splitlines(), expected_listing(name))

    def test_json_of_a_corpus_mailbox_parses(self):
        path = corpus('sisimai-mbox-0')
        r = run('list', '--json', path)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
        self.assertEqual([row['number'] for row in rows], list(range(len(expected_listing('sisimai-mbox-0')))))
        self.assertIn('\u0000', rows[30]['subject'])  # the NUL of that subject, escaped and back


class Extraction(Case):
    def setUp(self):
        self.data = read(ARGS.sample)
        self.messages = expected_messages(self.data)

    def test_every_message_byte_exact_by_number_and_by_offset(self):
        self.assertEqual(len(self.messages), 5)
        for number, (start, body, _) in enumerate(self.messages):
            r = run('extract', ARGS.sample, number)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, body, 'message %d' % number)
            r = run('extract', ARGS.sample, '--offset', start)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, body, 'offset %d' % start)

    def test_quoting_and_line_ends_as_in_the_mailbox(self):
        quoted = run('extract', ARGS.sample, 1).stdout
        self.assertIn(b'\nFrom the chair:', quoted)
        self.assertIn(b'\n>From the floor:', quoted)
        crlf = run('extract', ARGS.sample, 3).stdout
        self.assertEqual(crlf.count(b'\r\n'), crlf.count(b'\n'))
        self.assertTrue(crlf.endswith(b'Bob\r\n'))

    def test_output_file_and_replacing_an_old_one(self):
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, 'message.eml')
            with open(target, 'wb') as f:
                f.write(b'old content that is longer than the message' * 100)
            r = run('extract', ARGS.sample, 2, '-o', target)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b'', b''))
            self.assertEqual(read(target), self.messages[2][1])
            self.assertEqual(os.listdir(tmp), ['message.eml'])

    def test_file_names_in_any_script(self):
        with tempfile.TemporaryDirectory() as tmp:
            try:
                box = os.path.join(tmp, 'K\u00f6ln \u65e5\u672c.mbox')
                out = os.path.join(tmp, '\u4f1a\u8b70.eml')
                shutil.copy(ARGS.sample, box)
            except (UnicodeEncodeError, OSError) as e:
                self.skipTest('the file system takes no such names: %s' % e)
            r = run('list', '--json', box)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout.decode('utf-8').splitlines()[0])['mailbox'], box)
            r = run('extract', box, 2, '-o', out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(out), self.messages[2][1])

    def test_range_and_offset_errors(self):
        self.assertOneLineError(run('extract', ARGS.sample, 5), 1, 'no message 5', 'numbered 0 to 4')
        self.assertOneLineError(run('extract', ARGS.sample, 99999999999), 1, 'no message 99999999999')
        self.assertOneLineError(run('extract', ARGS.sample, '--offset', 100), 1, 'starts at offset 100')
        self.assertOneLineError(run('extract', ARGS.sample, '--offset', len(self.data) + 10), 1, 'offset')
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, 'empty.mbox')
            open(empty, 'wb').close()
            self.assertOneLineError(run('extract', empty, 0), 1, 'holds no messages')

    def test_a_failed_extraction_leaves_no_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, 'out.eml')
            self.assertOneLineError(run('extract', ARGS.sample, 7, '-o', target), 1, 'no message 7')
            self.assertEqual(os.listdir(tmp), [])


class CorpusExtraction(Case):
    def test_messages_byte_exact(self):
        # CR LF, bare CR, mboxrd quoting of several levels, a large base64
        # part, many small messages.
        for name in ('perl-mail-box-mbox-win', 'sisimai-mac-lhost-ezweb-01', 'mail-parser-sample', 'mailutils-mime',
                     'mailutils-search2', 'imaptest-sort-subject'):
            path = corpus(name)
            for number, (start, body, bodiless) in enumerate(expected_messages(read(path))):
                # The start of a listed message selects that message, the
                # same bytes as its number.
                with self.subTest(mailbox=name, offset=start):
                    r = run('extract', path, '--offset', start)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, run('extract', path, number).stdout)
                # By number the copy ends where the scan recorded the end;
                # for a message without a body that is the separator line,
                # behind the header block's blank line, which the two modes
                # treat apart: that case is the filter's own to test.
                if bodiless:
                    continue
                with self.subTest(mailbox=name, message=number):
                    r = run('extract', path, number)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, body)


class Errors(Case):
    def test_usage_errors_exit_2_with_one_line(self):
        for args in ([], ['frob'], ['list'], ['list', '--nope', 'x'], ['extract', 'x'], ['extract', 'x', 'y'],
                     ['extract', 'x', '1', '--offset', '3'], ['list', '--json', '--csv', 'x'], ['trace'],
                     ['info', 'x'], ['--buffer-kb', '0', 'list', 'x'], ['extract', 'x', '-1']):
            with self.subTest(args=args):
                self.assertOneLineError(run(*args), 2, '--help')

    def test_help_and_version(self):
        r = run('--help')
        self.assertEqual(r.returncode, 0)
        self.assertIn(b'Usage: mboxhost', r.stdout)
        for c in ('list', 'extract', 'split', 'trace', 'info'):
            for args in ((c, '--help'), ('help', c)):
                r = run(*args)
                self.assertEqual(r.returncode, 0, args)
                self.assertIn(b'Usage: mboxhost ' + c.encode(), r.stdout)
        r = run('--version')
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r'^mboxhost \d+\.\d+\.\d+\s*$')

    def test_missing_directory_and_unreadable_paths(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, 'missing.mbox')
            for cmd in (['list'], ['trace'], ['extract']):
                args = cmd + [missing] + (['0'] if cmd == ['extract'] else [])
                self.assertOneLineError(run(*args), 1, 'cannot open', 'missing.mbox')
            self.assertOneLineError(run('list', tmp), 1, 'cannot open', 'directory')
            if ON_WINDOWS_BUILD or os.geteuid() == 0:
                return  # permissions do not stop an administrator or Wine
            locked = os.path.join(tmp, 'locked.mbox')
            shutil.copy(ARGS.sample, locked)
            os.chmod(locked, 0)
            self.assertOneLineError(run('list', locked), 1, 'cannot open', 'ermission')

    def test_a_negative_message_number_is_named_as_such(self):
        self.assertOneLineError(run('extract', ARGS.sample, '-1'), 2, "'-1' is not a message number", 'from 0')

    @unittest.skipUnless(hasattr(os, 'mkfifo'), 'needs named pipes')
    def test_a_fifo_is_refused_without_waiting_for_a_writer(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, 'fifo.mbox')
            os.mkfifo(fifo)
            # Nothing ever writes to it: opening it to read must not wait.
            for args in (['list', fifo], ['trace', fifo], ['extract', fifo, '0']):
                with self.subTest(args=args):
                    self.assertOneLineError(run(*args, timeout=60), 1, 'cannot open', 'not a regular file')

    def test_a_read_only_file_is_not_replaced(self):
        if not ON_WINDOWS_BUILD and os.geteuid() == 0:
            self.skipTest('an administrator may write any file')
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, 'kept.eml')
            with open(target, 'wb') as f:
                f.write(b'keep me\n')
            os.chmod(target, 0o444)
            try:
                self.assertOneLineError(run('extract', ARGS.sample, 0, '-o', target), 1, 'cannot write', 'kept.eml')
                self.assertEqual(read(target), b'keep me\n')
                self.assertEqual(os.listdir(tmp), ['kept.eml'])
            finally:
                os.chmod(target, 0o644)

    def test_unwritable_outputs(self):
        with tempfile.TemporaryDirectory() as tmp:
            nodir = os.path.join(tmp, 'no', 'such', 'dir', 'out.eml')
            self.assertOneLineError(run('extract', ARGS.sample, 0, '-o', nodir), 1, 'cannot write', 'out.eml')
            self.assertOneLineError(run('extract', ARGS.sample, 0, '-o', tmp), 1, 'cannot write', 'directory')
            copy = os.path.join(tmp, 'copy.mbox')
            shutil.copy(ARGS.sample, copy)
            self.assertOneLineError(run('extract', copy, 0, '-o', copy), 1, 'the mailbox itself')
            self.assertEqual(read(copy), read(ARGS.sample))

    def test_a_filter_that_cannot_be_loaded(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertOneLineError(run('--filter', os.path.join(tmp, 'none.so'), 'info'), 1, 'cannot load the filter')
            fake = os.path.join(tmp, 'fake-filter')
            with open(fake, 'wb') as f:
                f.write(b'not a library at all\n' * 10)
            self.assertOneLineError(run('--filter', fake, 'list', ARGS.sample), 1, 'fake-filter')
            # A real library that is no filter: the host utility library.
            hostutil = os.path.join(os.path.dirname(ARGS.exe),
                                    'hostutil.dll' if ON_WINDOWS_BUILD else 'libhostutil.so')
            self.assertOneLineError(run('--filter', hostutil, 'info'), 1, 'not a filter library')

    @unittest.skipIf(sys.platform != 'linux', 'needs /dev/full')
    def test_a_full_standard_output_is_a_failure(self):
        with open('/dev/full', 'wb') as full:
            r = run('extract', ARGS.sample, 0, stdout=full)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'cannot write standard output', r.stderr)
            r = run('list', '--json', ARGS.sample, stdout=full)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'cannot write to standard output', r.stderr)
        # The cause by its name (the Windows C library says "Invalid
        # argument" for a full disk; the system's own code says more).
        r = run('extract', ARGS.sample, 0, '-o', '/dev/full')
        self.assertOneLineError(r, 1, 'No space left on device')


# Date texts as the real mailboxes write them, and some they should not.
HEADER_DATES = [
    'Mon, 1 Jan 2024 00:00:00 +0000', 'Tue, 15 Apr 2008 09:47:06 +0900 (JST)', 'Thu,  2 Jul 2020 14:20:59 -0400 (EDT)',
    'Fri, 09 Aug 2013 9:05:01 -0400', 'Sat, 5 Apr 2003 22:11:40 +0200 (MET DST)', '12 Mar 2001 10:20:30 -0800',
    'Wed, 30 Apr 97 12:00:00 PDT', 'Tue, 27 May 1997 14:01:02 cst', 'Mon, 2 Feb 2004 10:00 EST',
    '2 Feb 2004 10:00:00 GMT', 'Thu, 29 Feb 2024 23:59:59 +0530', 'sometime last spring', 'Mon, 30 Feb 2024 10:00:00 +0000',
]
SEPARATOR_DATES = [
    'Fri Jun 26 13:06:22 2020', 'Mon Jan  5 01:05:34 1998', 'Wed Feb  9 22:02 MET 2000', 'Fri Feb 22 23:00:00 2008 +0200',
    'Thu Jul  2 12:00:00 2020 extra info',
]


def dated_mailbox(tmp):
    """A mailbox whose messages carry the dates above: first in Date headers,
    then only in their separator lines.  The list of (kind, text) per message."""
    parts, dates = [], []
    for i, d in enumerate(HEADER_DATES):
        parts.append('From a@example.org Mon Jan  1 00:00:00 2024\nDate: %s\nSubject: h%d\n\nbody\n\n' % (d, i))
        dates.append(('header', d))
    for i, d in enumerate(SEPARATOR_DATES):
        parts.append('From b@example.org %s\nSubject: s%d\n\nbody\n\n' % (d, i))
        dates.append(('separator', d))
    path = os.path.join(tmp, 'dated.mbox')
    with open(path, 'wb') as f:
        f.write(''.join(parts).encode('ascii'))
    return path, dates


class Dates(Case):
    def test_date_iso_matches_an_independent_reading(self):
        with tempfile.TemporaryDirectory() as tmp:
            path, dates = dated_mailbox(tmp)
            r = run('list', '--json', path)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
            self.assertEqual(len(rows), len(dates))
            for row, (kind, text) in zip(rows, dates):
                with self.subTest(date=text):
                    want = make_expected.iso_date(text) or (make_expected.iso_date(text[:24]) if kind == 'separator' else '')
                    self.assertEqual(row['date_iso'] or '', want)
                    self.assertEqual(row['date'], text if kind == 'header' else text[:24])
            # Both unreadable dates are there, shown as written.
            self.assertEqual(sum(1 for row in rows if row['date_iso'] is None), 2)
            # CSV and the plain format carry the same values, last.
            r = run('list', '--csv', path)
            records = list(csv.reader(io.StringIO(r.stdout.decode('utf-8'), newline='')))
            self.assertEqual([rec[-1] for rec in records[1:]], [row['date_iso'] or '' for row in rows])
            r = run('list', '--plain', path)
            self.assertEqual([line.split('\t')[5] for line in r.stdout.decode('utf-8').splitlines()],
                             [row['date_iso'] or '' for row in rows])

    def test_table_shows_minutes_in_utc_or_local_time(self):
        r = run('list', '--table', '--utc', '--width', 120, ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode('utf-8').splitlines()
        self.assertIn('  2024-01-01 00:00  ', lines[1])
        self.assertIn('  2024-01-03 03:00  ', lines[3])  # 12:00 +0900
        self.assertNotIn('Jan 2024', r.stdout.decode('utf-8'))
        if ON_WINDOWS_BUILD:
            return  # the emulator's zone is its host's, not set through TZ
        env = dict(os.environ, TZ='XST-05:30')
        r = run('list', '--table', '--width', 120, ARGS.sample, env=env)
        self.assertIn('  2024-01-01 05:30  ', r.stdout.decode('utf-8').splitlines()[1])
        # A DATE without a zone is local time too.
        r = run('list', '--count', '--since', '2024-01-01T05:30', '--until', '2024-01-01T05:30', ARGS.sample, env=env)
        self.assertEqual(r.stdout, b'1\n')

    def test_an_unreadable_date_keeps_its_text_in_the_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            path, dates = dated_mailbox(tmp)
            r = run('list', '--table', '--width', 200, path)
            lines = r.stdout.decode('utf-8').splitlines()
            self.assertIn('sometime last spring', lines[1 + HEADER_DATES.index('sometime last spring')])


class Selection(Case):
    def numbers(self, *args, path=None):
        r = run('list', '--json', *args, path or ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [json.loads(line)['number'] for line in r.stdout.decode('utf-8').splitlines()]

    def test_from_and_subject_without_regard_to_case(self):
        self.assertEqual(self.numbers('--from', 'ALICE@'), [0])
        self.assertEqual(self.numbers('--from', 'example\\.org>$'), [0, 1, 4])
        self.assertEqual(self.numbers('--subject', 'sommerfest'), [0, 3])
        self.assertEqual(self.numbers('--subject', '^re: ', '--from', 'bob'), [3])
        self.assertEqual(self.numbers('--subject', '\u4f1a\u8b70'), [2])  # 会議, decoded from its encoded word
        self.assertEqual(self.numbers('--subject', 'GR\u00dc\u00dfE AUS K\u00d6LN'), [0])  # Grüße aus Köln
        self.assertEqual(self.numbers('--from', 'REN\u00c9E FRAN\u00c7OIS'), [1])
        self.assertEqual(self.numbers('--subject', 'no such thing'), [])
        self.assertEqual(self.numbers('--subject', '^None$'), [4])  # a missing subject shows None

    def test_blanks_around_subject_and_sender_are_not_shown(self):
        """The filter passes on what follows the header name and one blank;
        the host shows and searches subject and sender without the blanks
        at either end, in every format, encoded blanks included."""
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'blanks.mbox')
            with open(path, 'wb') as f:
                f.write(b'From a@example.org Mon Jan  1 00:00:00 2024\n'
                        b'SUBJECT:   update urgent \t\n'
                        b'From:  \t Alice <a@example.org>  \n'
                        b'Date: Mon, 1 Jan 2024 00:00:00 +0000\n\nbody\n\n'
                        b'From b@example.org Mon Jan  1 00:00:00 2024\n'
                        b'Subject: =?utf-8?q?__Gr=C3=BC=C3=9Fe_?= \n'
                        b'From: =?utf-8?q?_Bob_?= <b@example.org>\n'
                        b'Date: Mon, 1 Jan 2024 00:00:00 +0000\n\nbody\n\n'
                        b'From c@example.org Mon Jan  1 00:00:00 2024\n'
                        b'Subject:    \n'
                        b'From: Carol <c@example.org>\n\nbody\n')
            rows = json_rows(path)
            self.assertEqual([(r['subject'], r['sender']) for r in rows],
                             [('update urgent', 'Alice <a@example.org>'), ('Gr\u00fc\u00dfe', 'Bob  <b@example.org>'),
                              ('', 'Carol <c@example.org>')])
            self.assertEqual(self.numbers('--subject', '^update urgent$', path=path), [0])
            self.assertEqual(self.numbers('--from', '^alice', path=path), [0])
            self.assertEqual(self.numbers('--subject', '^gr\u00fc\u00dfe$', path=path), [1])
            for fmt in ('--plain', '--csv', '--table'):
                r = run('list', fmt, '--width', '200', path) if fmt == '--table' else run('list', fmt, path)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.decode('utf-8').splitlines()
                first = [l for l in lines if 'update' in l]
                self.assertEqual(len(first), 1, lines)
                self.assertNotRegex(first[0], '[ \t,]  update|update urgent [ \t]', fmt)
                self.assertRegex(first[0], '(^|[\t,"]|  )Alice <a@example.org>([\t,"]|  )', fmt)

    def test_since_and_until_on_the_parsed_date(self):
        self.assertEqual(self.numbers('--utc', '--since', '2024-01-03', '--until', '2024-01-04'), [2, 3])
        self.assertEqual(self.numbers('--since', '2024-01-02T08:30Z'), [1, 2, 3, 4])
        self.assertEqual(self.numbers('--since', '2024-01-02T08:30:01Z'), [2, 3, 4])
        self.assertEqual(self.numbers('--until', 'Tue, 2 Jan 2024 09:30:00 +0100'), [0, 1])
        with tempfile.TemporaryDirectory() as tmp:
            path, dates = dated_mailbox(tmp)
            everything = self.numbers('--since', '1900-01-01', path=path)
            undated = [i for i, (kind, text) in enumerate(dates) if kind == 'header' and not make_expected.iso_date(text)]
            self.assertEqual(len(undated), 2)
            self.assertEqual(everything, [i for i in range(len(dates)) if i not in undated])

    def test_count(self):
        r = run('list', '--count', ARGS.sample)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b'5\n', b''))
        r = run('list', '--count', '--subject', 're:', ARGS.sample, ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode('utf-8').splitlines(),
                         ['2\t' + ARGS.sample, '2\t' + ARGS.sample, '4\ttotal'])

    def test_sort(self):
        with tempfile.TemporaryDirectory() as tmp:
            path, dates = dated_mailbox(tmp)
            r = run('list', '--json', '--sort', 'date', path)
            rows = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
            isos = [row['date_iso'] for row in rows]
            dated = [x for x in isos if x is not None]
            self.assertEqual(dated, sorted(dated))
            self.assertEqual(isos[len(dated):], [None, None])  # undated last
            self.assertEqual(len(rows), len(dates))
        r = run('list', '--plain', '--sort', 'from', ARGS.sample)
        senders = [line.split('\t')[3] for line in r.stdout.decode('utf-8').splitlines()]
        self.assertEqual(senders, sorted(senders, key=str.lower))
        r = run('list', '--plain', '--sort', 'subject', ARGS.sample)
        self.assertEqual([line.split('\t')[0] for line in r.stdout.decode('utf-8').splitlines()],
                         ['0', '1', '4', '3', '2'])

    def test_bad_expressions_and_dates_are_usage_errors(self):
        for args, piece in ((['--from', '('], "'--from'"), (['--subject', 'a{2,1}'], "'--subject'"),
                            (['--since', 'soon'], "'--since'"), (['--sort', 'size'], '--sort'),
                            (['--count', '--json'], '--count')):
            with self.subTest(args=args):
                self.assertOneLineError(run('list', *args, ARGS.sample), 2, piece)


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


class Warnings(Case):
    def test_a_compressed_mailbox(self):
        import gzip
        import bz2
        with tempfile.TemporaryDirectory() as tmp:
            gz = os.path.join(tmp, 'box.mbox.gz')
            write(gz, gzip.compress(read(ARGS.sample)))
            r = run('list', gz)
            err = r.stderr.decode('utf-8')
            if r.stdout.decode('utf-8').splitlines() == expected_listing('sample'):
                self.assertNotIn('warning', err)  # read through zlib: nothing to warn of
            else:
                self.assertIn('warning: ', err)
                self.assertIn('gzip-compressed', err)
            bz = os.path.join(tmp, 'box.mbox.bz2')
            write(bz, bz2.compress(read(ARGS.sample)))
            r = run('list', '--json', bz)
            err = r.stderr.decode('utf-8')
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn('bzip2-compressed', err)
            self.assertNotIn(b'bzip2', r.stdout)  # never in the data
            r = run('--quiet', 'list', bz)
            self.assertEqual(r.stderr, b'')

    def test_a_file_that_does_not_start_with_a_separator_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'plain.eml')
            write(path, b'Return-Path: <a@example.org>\nSubject: hello\n\nbody\n')
            r = run('list', path)
            self.assertEqual(r.returncode, 0)
            err = r.stderr.decode('utf-8').splitlines()
            self.assertEqual(len(err), 1, err)
            self.assertIn('does not start with a separator line', err[0])
            self.assertEqual(run('list', '-q', path).stderr, b'')
            self.assertEqual(run('list', ARGS.sample).stderr, b'')

    def test_lines_that_look_like_separator_lines(self):
        archive = (b'From alice at example.org  Mon Jan 12 10:30:00 2009\n'
                   b'Subject: one\n\nhello\n\n'
                   b'From bob at example.org  Tue Jan 13 10:30:00 2009\n'
                   b'Subject: two\n\nhi\n\n'
                   b'From carol at example.org  Wed Jan 14 10:30:00 2009\n'
                   b'Subject: three\n\nhey\n'
                   b'From dave@example.org Wed Jan 14 11:00:00 2009\n'
                   b'Subject: four\n\nyo\n')
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'archive.mbox')
            write(path, archive)
            r = run('list', '--plain', path)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(len(r.stdout.splitlines()), 1)  # all of it one message
            err = r.stderr.decode('utf-8').splitlines()
            self.assertEqual(len(err), 2, err)
            self.assertIn('no at-sign', err[0])  # the first line, taken as a separator all the same
            self.assertIn('message 0 holds 3 lines that look like separator lines', err[1])
            self.assertIn('no at-sign', err[1])
            self.assertIn(': 2', err[1])
            self.assertIn('not after a blank line: 1', err[1])
            quiet = run('list', '--plain', '--quiet', path)
            self.assertEqual((quiet.stdout, quiet.stderr), (r.stdout, b''))


def many_messages(tmp, count):
    path = os.path.join(tmp, 'many.mbox')
    with open(path, 'wb') as f:
        f.writelines(b'From m@example.org Sat Jan  6 10:00:00 2024\nSubject: message %d\nFrom: M <m@example.org>\n'
                     b'Date: Sat, 6 Jan 2024 10:00:00 +0000\n\nbody of message %d\n\n' % (i, i) for i in range(count))
    return path


class ClosedPipe(Case):
    """A reader that goes away after the first line, as '| head -1' does.
    Writes then fail with a broken pipe (SIGPIPE is ignored here, as a
    Windows program never sees it): the program stops at once, quietly,
    with status 1."""

    def first_line_then_close(self, *args, default_sigpipe=False):
        # Python starts programs with SIGPIPE at its default, as a shell
        # does; ignored, the write fails as it does on Windows.
        ignore = None if default_sigpipe or not hasattr(signal, 'SIGPIPE') else (
            lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        proc = subprocess.Popen(command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=ignore)
        first = proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read()
        proc.wait(timeout=300)
        return first, proc.returncode, err

    def test_list_trace_and_extract_stop_quietly(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = many_messages(tmp, 20000)
            # The missing second mailbox would be reported if the listing
            # went on after the pipe closed.
            missing = os.path.join(tmp, 'missing.mbox')
            for args, first in ((['list', '--plain', path, missing], b'==> '), (['list', '--json', path, missing], b'{'),
                                (['list', '--csv', path, missing], b'mailbox,'), (['trace', path], b'18 '),
                                (['extract', big_mailbox(tmp, 20000), 0], b'Subject: large')):
                for default_sigpipe in (False, True):
                    with self.subTest(args=args[0:2], default_sigpipe=default_sigpipe):
                        line, code, err = self.first_line_then_close(*args, default_sigpipe=default_sigpipe)
                        self.assertTrue(line.startswith(first), line)
                        self.assertEqual((code, err), (1, b''))


class TraceAndInfo(Case):
    def test_trace_shows_every_call_in_order(self):
        r = run('trace', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode('utf-8').splitlines()
        self.assertEqual(lines[:3], ['18 section-type 10 0 0', '19 section-name "MBOX Section"', '13 section-begin'])
        self.assertEqual(lines[3:6], ['100 field-define 0x23 0x14e20 0x5', '101 field-attrs 0x0 0xc000000 0x1000b',
                                      '99 field-format 0x4f 0x2 0x0 0x0'])
        self.assertEqual(lines[15:17], ['17 fields-end', '90 charset 0x14b00000 (default)'])
        self.assertEqual(lines[-1], '5 end 2 0 (end of document)')
        self.assertEqual(sum(1 for line in lines if line.startswith('5 end 5 0')), 5)
        self.assertEqual([line for line in lines if line.startswith('9 mark')][:1], ['9 mark 16 0 0 48 (offset 48)'])
        units = [line for line in lines if line.startswith('129 units')]
        self.assertTrue(any('(Shift_JIS)' in u and '"\u4f1a\u8b70\u306e\u8b70\u4e8b\u9332\u306b\u3064\u3044\u3066"' in u
                            for u in units), units)
        self.assertIn('90 charset 0x00080101 (ISO-8859-1)', lines)
        self.assertIn('1 char 0x00e9 "\u00e9"', lines)
        self.assertFalse([line for line in lines if '!!' in line or ' ? ' in line])

    def test_trace_with_io_and_the_buffer_option(self):
        size = len(read(ARGS.sample))
        r = run('trace', '--io', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode('utf-8')
        self.assertIn('io getInfo 24 -> 0', text)
        self.assertIn('io read 65536 -> %d' % size, text)  # no --buffer-kb: the host's 64 KB
        self.assertNotIn('io seek ', text)  # 64-bit positions only
        r = run('--buffer-kb', '1', 'trace', '--io', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        reads = re.findall(r'^io read (\d+) -> (\d+)$', r.stdout.decode('utf-8'), re.M)
        self.assertTrue(reads)
        self.assertEqual({int(asked) for asked, _ in reads}, {1024})

    def test_info(self):
        r = run('info')
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode('utf-8').splitlines()
        self.assertTrue(lines[0].startswith('filter    '), lines)
        self.assertTrue(lines[1].startswith('hostutil  '), lines)
        values = dict(line.split(None, 1) for line in lines[2:])
        self.assertEqual([int(k) for k in values], list(range(1, 14)))
        for key, want in (('1', '16'), ('2', '128'), ('3', '264'), ('4', '400'), ('5', '440'), ('6', '1'),
                          ('7', '1817  file type'), ('10', '16'), ('11', '0'), ('12', '305419896  0x12345678'),
                          ('13', '0  0x00000000')):
            self.assertEqual(values[key], want, key)
        self.assertRegex(values['8'], r'^[A-Z][a-z]{2} [ \d]\d \d{4}  build date$')
        self.assertRegex(values['9'], r'^\d\d:\d\d:\d\d  build time$')


class BeyondFourGiB(Case):
    """A mailbox whose second message starts past 4 GiB: a sparse file whose
    first message's Content-Length (the largest 32-bit value) jumps the
    hole, so the scan is quick."""

    HOLE = (1 << 32) - 1

    def test_offsets_past_4_gib_list_and_extract(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'huge.mbox')
            head = (b'From big@example.org Sat Jan  6 10:00:00 2024\nSubject: the hole\n'
                    b'Content-Length: %d\n\n' % self.HOLE)
            tail = (b'\nFrom far@example.org Sat Jan  6 10:01:00 2024\nSubject: far away\n'
                    b'Date: Sat, 6 Jan 2024 10:01:00 +0000\n\nbeyond 4 GiB\n')
            try:
                with open(path, 'wb') as f:
                    f.write(head)
                    f.seek(len(head) + self.HOLE)
                    f.write(tail)
            except OSError as e:
                self.skipTest('no room for a sparse file: %s' % e)
            far = len(head) + self.HOLE + tail.index(b'Subject')
            r = run('list', '--json', path)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
            self.assertEqual([(row['number'], row['offset'], row['subject']) for row in rows],
                             [(0, len(head) - len(b'Subject: the hole\nContent-Length: %d\n\n' % self.HOLE),
                               'the hole'), (1, far, 'far away')])
            want = tail[tail.index(b'Subject'):]
            for args in ((1,), ('--offset', far)):
                r = run('extract', path, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, want)


def big_mailbox(tmp, lines):
    path = os.path.join(tmp, 'big.mbox')
    with open(path, 'wb') as f:
        f.write(b'From big@example.org Sat Jan  6 10:00:00 2024\nSubject: large\n\n')
        f.writelines(b'line %07d of a long body of the message, enough to fill a pipe\n' % i for i in range(lines))
        f.write(b'\nFrom small@example.org Sat Jan  6 10:01:00 2024\nSubject: small\n\nshort\n')
    return path


class Interruption(Case):
    def native_only(self):
        if sys.platform != 'linux' or ON_WINDOWS_BUILD:
            self.skipTest('POSIX limits and terminals of the native build')

    def test_ctrl_c_stops_the_copy_and_says_so(self):
        # Natively the signal is handled before the blocked write goes on,
        # so the copy cannot finish first.  (Wine hands it to a new thread,
        # which may run after the rest of the copy: see the next test.)
        if sys.platform == 'win32' or ON_WINDOWS_BUILD:
            self.skipTest('the native build, where a signal is handled at once')
        with tempfile.TemporaryDirectory() as tmp:
            path = big_mailbox(tmp, 60000)
            proc = subprocess.Popen(command('extract', path, 0), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            # Once the first byte arrives the copy runs; it then fills the
            # pipe and waits, and cannot finish before we read on.
            first = proc.stdout.read(1)
            time.sleep(0.5)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 130, err)
            self.assertOneLineError(subprocess.CompletedProcess([], 130, b'', err), 130, 'interrupted', 'incomplete')
            self.assertEqual(first, b'S')  # of 'Subject: large')
            self.assertLess(len(first + out), 60000 * 60)

    def test_ctrl_c_while_standard_input_is_copied(self):
        """A copy of standard input that can end only by the interruption:
        its input never ends.  Once a write larger than the pipe returned,
        the program is reading (its handler set, before the first read);
        the signal is sent then, and the input keeps coming until the
        program has gone, however late the signal is seen."""
        if sys.platform == 'win32':
            self.skipTest('needs a POSIX signal to send')
        chunk = b''.join(b'From a@example.org Sat Jan  6 10:00:00 2024\nSubject: %d\n\nbody\n\n' % i
                         for i in range(20000))
        with tempfile.TemporaryDirectory() as tmp:
            # Wine finds its server through TMPDIR: a new one would start, and the
            # Windows program takes its own folder (TMP) anyway.
            env = dict(os.environ, TMPDIR=tmp) if not ON_WINDOWS_BUILD else None
            proc = subprocess.Popen(command('list', '--plain', '-'), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env)
            proc.stdin.write(chunk * 2)
            proc.stdin.flush()
            proc.send_signal(signal.SIGINT)
            try:
                while True:
                    proc.stdin.write(chunk)
                    proc.stdin.flush()
            except (BrokenPipeError, OSError):
                pass
            out, err = proc.communicate(timeout=120)
            self.assertEqual(out, b'')
            self.assertOneLineError(subprocess.CompletedProcess([], proc.returncode, b'', err), 130,
                                    'standard input', 'interrupted')
            if not ON_WINDOWS_BUILD:
                self.assertEqual(os.listdir(tmp), [])

    def test_a_write_failure_leaves_no_file(self):
        self.native_only()
        import resource

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        with tempfile.TemporaryDirectory() as tmp:
            path = big_mailbox(tmp, 20000)
            outdir = os.path.join(tmp, 'out')
            os.mkdir(outdir)
            target = os.path.join(outdir, 'message.eml')
            r = run('extract', path, 0, '-o', target, preexec_fn=limit)
            self.assertOneLineError(r, 1, 'cannot write', 'message.eml')
            self.assertEqual(os.listdir(outdir), [])

    def test_progress_bar_on_a_terminal(self):
        self.native_only()
        with tempfile.TemporaryDirectory() as tmp:
            path = big_mailbox(tmp, 3000)
            target = os.path.join(tmp, 'm.eml')
            returncode, seen = run_with_terminal_stderr('extract', path, 0, '-o', target)
            self.assertEqual(returncode, 0, seen)
            self.assertIn(b'100%', seen)
            self.assertIn(b'\r[', seen)
            self.assertEqual(read(target), expected_messages(read(path))[0][1])



# ---- split, the output conventions, standard input and gzip ---------------------

def listing_rows(path, *extra):
    """The plain listing as rows of (number, offset, date, sender, subject)."""
    r = run('list', '--plain', *extra, path)
    assert r.returncode == 0, r.stderr
    return [line.split('\t') for line in r.stdout.decode('utf-8').splitlines()]


def corpus_mailboxes():
    if not ARGS.corpus:
        raise unittest.SkipTest('the mailbox corpus is not beside the checkout')
    return sorted(os.path.join(ARGS.corpus, n) for n in os.listdir(ARGS.corpus) if n.endswith('.mbox'))


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    return path


HOSTILE_SUBJECTS = [b'../../escape', b'a/b\\c:d', b'CON', b'..', b'\x1b[31mred\x1b[0m', b'nul.txt',
                    b'=?utf-8?B?' + __import__('base64').b64encode('\u202egnp.exe'.encode()) + b'?=',
                    b'x' * 300, b'  . leading dots and spaces .  ', b'']


def hostile_mailbox(tmp):
    """Subjects that try to leave the folder, drive the terminal or name a
    device; every message has the same date, so %d names collide."""
    out = b''
    for i, subject in enumerate(HOSTILE_SUBJECTS):
        out += (b'From h@example.org Sat Jan  6 10:00:00 2024\nFrom: h@example.org\nSubject: ' + subject +
                b'\nDate: Sat, 6 Jan 2024 10:00:00 +0000\n\nbody %d\n\n' % i)
    return write(os.path.join(tmp, 'hostile.mbox'), out)


def split_files_equal_extract(case, mailbox, tmp):
    """split -d of every message gives the bytes extract gives: the files
    in order make up 'extract 0-(n-1)', and each one that has a body is the
    message worked out from the mailbox."""
    count = len(listing_rows(mailbox))
    out = os.path.join(tmp, 'split')
    r = run('split', mailbox, '-d', out)
    case.assertEqual(r.returncode, 0, r.stderr)
    case.assertEqual(r.stderr, b'')
    case.assertEqual(sorted(os.listdir(out)), sorted('%d.eml' % n for n in range(count)))
    files = [read(os.path.join(out, '%d.eml' % n)) for n in range(count)]
    if count:
        whole = run('extract', mailbox, '0-%d' % (count - 1))
        case.assertEqual(whole.returncode, 0, whole.stderr)
        case.assertEqual(b''.join(files), whole.stdout)
    expected = expected_messages(read(mailbox))
    if len(expected) == count:
        for n, (_, body, bodiless) in enumerate(expected):
            if not bodiless:
                case.assertEqual(files[n], body, (mailbox, n))
    shutil.rmtree(out)


class Split(Case):
    def test_split_of_the_sample_equals_extract(self):
        with tempfile.TemporaryDirectory() as tmp:
            split_files_equal_extract(self, ARGS.sample, tmp)

    def test_numbers_and_ranges_in_one_scan(self):
        pieces = [run('extract', ARGS.sample, n).stdout for n in range(5)]
        r = run('extract', ARGS.sample, 3, '0-1', 4)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, pieces[3] + pieces[0] + pieces[1] + pieces[4])
        with tempfile.TemporaryDirectory() as tmp:
            r = run('split', ARGS.sample, '1', '3-4', '-d', tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ['1.eml', '3.eml', '4.eml'])
            self.assertEqual(read(os.path.join(tmp, '3.eml')), pieces[3])
        # A number past the end fails before anything is written.
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, 'm.eml')
            self.assertOneLineError(run('extract', ARGS.sample, 1, '3-9', '-o', target), 1, 'no message 5',
                                    'numbered 0 to 4')
            self.assertOneLineError(run('split', ARGS.sample, '2-7', '-d', os.path.join(tmp, 'd')), 1, 'no message 5')
            self.assertEqual(os.listdir(tmp), ['d'] if os.path.exists(os.path.join(tmp, 'd')) else [])
            if os.path.exists(os.path.join(tmp, 'd')):
                self.assertEqual(os.listdir(os.path.join(tmp, 'd')), [])

    def test_existing_files_are_kept_unless_forced(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, '2.eml'), b'keep me\n')
            self.assertOneLineError(run('split', ARGS.sample, '-d', tmp), 1, '2.eml', 'exists', '--force')
            self.assertEqual(os.listdir(tmp), ['2.eml'])
            self.assertEqual(read(os.path.join(tmp, '2.eml')), b'keep me\n')
            r = run('split', ARGS.sample, '-d', tmp, '--force')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(os.path.join(tmp, '2.eml')), run('extract', ARGS.sample, 2).stdout)
            new = os.path.join(tmp, 'new.mbox')
            write(new, b'keep\n')
            self.assertOneLineError(run('split', ARGS.sample, '--mbox', new), 1, 'exists', '--force')
            self.assertEqual(read(new), b'keep\n')

    def test_names_from_subjects_stay_in_the_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            mailbox = hostile_mailbox(tmp)
            out = os.path.join(tmp, 'out')
            r = run('split', mailbox, '-d', out, '--name', '%n %s.eml')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ['hostile.mbox', 'out'])
            names = sorted(os.listdir(out), key=lambda n: int(n.split(' ')[0]))
            self.assertEqual(len(names), len(HOSTILE_SUBJECTS))
            for n, name in enumerate(names):
                self.assertTrue(os.path.isfile(os.path.join(out, name)), name)
                self.assertFalse(set(name) & set('/\\:*?"<>|\x1b\u202e'), name)
                self.assertFalse(any(ord(c) < 32 for c in name), name)
                self.assertLessEqual(len(name.encode()), 120, name)
                self.assertEqual(read(os.path.join(out, name)), run('extract', mailbox, n).stdout)
            self.assertEqual(names[:6], ['0 escape.eml', '1 a_b_c_d.eml', '2 CON.eml', '3 no-subject.eml',
                                         '4 [31mred_[0m.eml', '5 nul.txt.eml'])
            self.assertEqual(names[9], '9 None.eml')  # the filter's text for a message without a subject
            # A subject alone that names a device, and names that collide.
            out2 = os.path.join(tmp, 'out2')
            r = run('split', mailbox, '2', '5', '-d', out2, '--name', '%s')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(out2)), ['_CON', '_nul.txt'])
            out3 = os.path.join(tmp, 'out3')
            r = run('split', mailbox, '0-2', '-d', out3, '--name', '%d.eml')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(out3)), ['2024-01-06-1.eml', '2024-01-06-2.eml', '2024-01-06.eml'])

    def test_usage_errors(self):
        for args in (['split', ARGS.sample], ['split', ARGS.sample, '-d', 'a', '--mbox', 'b'],
                     ['split', ARGS.sample, '-d', 'a', '--name', '%x'], ['split', ARGS.sample, '-d', 'a', '--name', 'a/%n'],
                     ['split', ARGS.sample, '--mbox', 'b', '--name', '%n'], ['split', ARGS.sample, '-d', 'a', '4-2'],
                     ['extract', ARGS.sample, '1', 'x'], ['extract', ARGS.sample, '3-1']):
            with self.subTest(args=args):
                self.assertOneLineError(run(*args), 2)


class CorpusSplit(Case):
    def test_every_corpus_mailbox_splits_as_it_extracts(self):
        for mailbox in corpus_mailboxes():
            with self.subTest(mailbox=os.path.basename(mailbox)), tempfile.TemporaryDirectory() as tmp:
                split_files_equal_extract(self, mailbox, tmp)

    def test_every_corpus_mailbox_written_again_lists_and_extracts_the_same(self):
        for mailbox in corpus_mailboxes():
            with self.subTest(mailbox=os.path.basename(mailbox)), tempfile.TemporaryDirectory() as tmp:
                copy = os.path.join(tmp, 'copy.mbox')
                r = run('split', mailbox, '--mbox', copy)
                self.assertEqual(r.returncode, 0, r.stderr)
                # The same messages and fields; offsets move where the
                # original had no blank line, or several, between messages.
                rows = listing_rows(mailbox)
                self.assertEqual([row[:1] + row[2:] for row in listing_rows(copy)], [row[:1] + row[2:] for row in rows])
                if rows:
                    last = '0-%d' % (len(rows) - 1)
                    self.assertEqual(run('extract', copy, last).stdout, run('extract', mailbox, last).stdout)


def unquote_from_lines(data):
    """One ">" off every line that is a run of ">" and then "From ": what
    the rewrite's quoting of unquoted "From " lines leaves equal."""
    return re.sub(rb'(^|(?<=[\r\n]))>(>*From )', rb'\2', data)


def filter_keeps_lowercase_quotes(tmp):
    """Whether extraction leaves ">from" (small letters) as it stands, the
    convention of mbox writers; an older filter takes its ">" off too."""
    probe = write(os.path.join(tmp, 'probe.mbox'), b'From a Mon Jan  1 10:00:00 2001\n\n>from x\n')
    return run('extract', probe, 0).stdout == b'\n>from x\n'


def maildir_files(md):
    names = [os.path.join(sub, n) for sub in ('new', 'cur') for n in os.listdir(os.path.join(md, sub))]
    # time.MusecPpidQcount.host: the count is the order of writing.
    return [read(os.path.join(md, n)) for n in sorted(names, key=lambda n: int(re.search(r'Q(\d+)\.', n).group(1)))]


def round_trip(case, mailbox, tmp, whole_bytes=True):
    """split --mbox, -d and --maildir of a mailbox, then list and extract
    the results: every message's bytes as extract gives them from the
    mailbox, by number; the rewrite lists the same (offsets apart) and
    differs from the mailbox only by the quoting of "From " lines."""
    rows = listing_rows(mailbox)
    originals = []
    for n in range(len(rows)):
        r = run('extract', mailbox, n)
        case.assertEqual(r.returncode, 0, r.stderr)
        originals.append(r.stdout)
    again = os.path.join(tmp, 'again.mbox')
    r = run('split', mailbox, '--mbox', again)
    case.assertEqual(r.returncode, 0, r.stderr)
    case.assertEqual([row[:1] + row[2:] for row in listing_rows(again)], [row[:1] + row[2:] for row in rows])
    for n, want in enumerate(originals):
        case.assertEqual(run('extract', again, n).stdout, want, ('--mbox', n))
    if whole_bytes:
        # Nothing else changes; only what follows the last message and no
        # extraction gives is left out, where that message was quoted (its
        # Content-Length, if any, would land elsewhere in the rewrite).
        rewritten, source = unquote_from_lines(read(again)), unquote_from_lines(read(mailbox))
        if rewritten != source:
            case.assertEqual(rewritten, source[:len(rewritten)])
            case.assertIn(source[len(rewritten):len(rewritten) + 1], (b'\n', b'\r'))
    folder = os.path.join(tmp, 'folder')
    r = run('split', mailbox, '-d', folder)
    case.assertEqual(r.returncode, 0, r.stderr)
    case.assertEqual([read(os.path.join(folder, '%d.eml' % n)) for n in range(len(rows))], originals)
    md = os.path.join(tmp, 'md')
    r = run('split', mailbox, '--maildir', md)
    case.assertEqual(r.returncode, 0, r.stderr)
    case.assertEqual(maildir_files(md), originals)


class RoundTrip(Case):
    """Random mailboxes from mboxgen's grammar (seeds 0 to
    MBOX_ROUNDTRIP_COUNT - 1; the default is modest, a long run takes
    MBOX_ROUNDTRIP_COUNT=10000), then every corpus mailbox."""

    def test_random_mailboxes_come_back_byte_exact(self):
        import mboxgen
        count = int(os.environ.get('MBOX_ROUNDTRIP_COUNT', '8' if ON_WINDOWS_BUILD else '60'))
        first = int(os.environ.get('MBOX_ROUNDTRIP_FIRST', '0'))
        with tempfile.TemporaryDirectory() as tmp:
            modern = filter_keeps_lowercase_quotes(tmp)
        if not modern:
            print('RoundTrip: this filter takes the ">" off ">from" too; shapes that only its successor keeps '
                  'are left out', file=sys.stderr)
        for seed in range(first, first + count):
            data = mboxgen.mailbox(seed, modern=modern)
            with self.subTest(seed=seed), tempfile.TemporaryDirectory() as tmp:
                path = write(os.path.join(tmp, 'random.mbox'), data)
                round_trip(self, path, tmp, whole_bytes=data.startswith(b'From '))

    def test_corpus_mailboxes_come_back_byte_exact(self):
        mailboxes = corpus_mailboxes()
        if not mailboxes:
            self.skipTest('no corpus beside the checkout')
        for mailbox in mailboxes:
            with self.subTest(mailbox=os.path.basename(mailbox)), tempfile.TemporaryDirectory() as tmp:
                round_trip(self, mailbox, tmp, whole_bytes=read(mailbox).startswith(b'From '))


def flagged_mailbox(tmp):
    messages = [(b'plain', b''), (b'seen', b'Status: RO\n'), (b'old', b'Status: O\n'),
                (b'answered', b'Status: RO\nX-Status: AF\n'), (b'deleted', b'X-Status: D\n')]
    out = b''
    for subject, status in messages:
        out += (b'From f@example.org Sat Jan  6 10:00:00 2024\nFrom: f@example.org\nSubject: ' + subject + b'\n' +
                status + b'\nbody of ' + subject + b'\n>From the quoted line\n\n')
    return write(os.path.join(tmp, 'flags.mbox'), out)


class MaildirOut(Case):
    def test_python_reads_the_maildir_back(self):
        import mailbox as pymailbox
        with tempfile.TemporaryDirectory() as tmp:
            source = flagged_mailbox(tmp)
            md = os.path.join(tmp, 'md')
            r = run('split', source, '--maildir', md)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(md)), ['cur', 'new', 'tmp'])
            self.assertEqual(os.listdir(os.path.join(md, 'tmp')), [])
            box = pymailbox.Maildir(md, factory=None, create=False)
            if ON_WINDOWS_BUILD:
                box.colon = '!'
            got = {}
            for key in box.keys():
                msg = box[key]
                got[msg['Subject']] = (box.get_bytes(key), msg.get_subdir(), msg.get_flags())
            want = {'plain': ('new', ''), 'seen': ('cur', 'S'), 'old': ('cur', ''), 'answered': ('cur', 'FRS'),
                    'deleted': ('cur', 'T')}
            self.assertEqual(sorted(got), sorted(want))
            for n, subject in enumerate(['plain', 'seen', 'old', 'answered', 'deleted']):
                data, subdir, flags = got[subject]
                self.assertEqual((subdir, flags), want[subject], subject)
                # Python hands the bytes back with its own line ends (LF here).
                self.assertEqual(data, run('extract', source, n).stdout)
            # Python's own reading of the same mailbox finds the same flags
            # (it leaves a message in new/ unless it is old; the Maildir
            # rules keep flags to cur/).
            for msg in pymailbox.mbox(source, create=False):
                converted = pymailbox.MaildirMessage(msg)
                self.assertEqual(converted.get_flags(), want[msg['Subject']][1])

    def test_sample_into_an_existing_maildir_adds_messages(self):
        with tempfile.TemporaryDirectory() as tmp:
            md = os.path.join(tmp, 'md')
            for _ in range(2):
                r = run('split', ARGS.sample, '--maildir', md)
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(os.listdir(os.path.join(md, 'new'))), 10)


class MaildirSafety(Case):
    def test_each_file_carries_its_message_date(self):
        data = (b'From a@example.org Mon Jan  1 10:00:00 2001\nDate: Tue, 2 Jan 2001 10:00:00 +0000\n\none\n\n'
                b'From b@example.org Wed Jan  3 10:00:00 2001\n\ntwo\n\n'
                b'From c@example.org Wed Jan  3 10:00:00 2001\nStatus: RO\nDate: Fri, 5 Jan 2001 12:00:00 +0200\n\nthree\n')
        with tempfile.TemporaryDirectory() as tmp:
            mailbox = write(os.path.join(tmp, 'm.mbox'), data)
            md = os.path.join(tmp, 'md')
            r = run('split', mailbox, '--maildir', md)
            self.assertEqual(r.returncode, 0, r.stderr)
            names = [os.path.join(sub, n) for sub in ('new', 'cur') for n in os.listdir(os.path.join(md, sub))]
            names.sort(key=lambda n: int(re.search(r'Q(\d+)\.', n).group(1)))
            times = [int(os.stat(os.path.join(md, n)).st_mtime) for n in names]
            self.assertEqual(times, [978429600, 978516000, 978688800])
            self.assertEqual(maildir_files(md), [run('extract', mailbox, n).stdout for n in range(3)])


class MboxOut(Case):
    def test_the_sample_written_again_is_the_same_mailbox(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, 'copy.mbox')
            r = run('split', ARGS.sample, '--mbox', copy)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(listing_rows(copy), listing_rows(ARGS.sample))
            self.assertEqual(read(copy), read(ARGS.sample))
            r = run('split', ARGS.sample, '--mbox', '-')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, read(ARGS.sample))

    def test_a_selection_keeps_quoting_and_separators(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = flagged_mailbox(tmp)
            copy = os.path.join(tmp, 'copy.mbox')
            r = run('split', source, '1', '3-4', '--mbox', copy)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = listing_rows(source)
            self.assertEqual([row[2:] for row in listing_rows(copy)], [rows[n][2:] for n in (1, 3, 4)])
            for new, old in enumerate((1, 3, 4)):
                self.assertEqual(run('extract', copy, new).stdout, run('extract', source, old).stdout)
            self.assertIn(b'\n>From the quoted line\n', read(copy))
            self.assertTrue(read(copy).startswith(b'From f@example.org Sat Jan  6 10:00:00 2024\n'))


class MboxRewrite(Case):
    """split --mbox changes nothing but the quoting of "From " lines."""
    CASES = [
        ('folded separator', b'From a@example.org Mon Jan  1 10:00:00 2001\n remote from y\n\tand more\nSubject: s1\n\n'
         b'b1\n\nFrom b@example.org Mon Jan  1 10:00:00 2001\nSubject: s2\n\nb2\n\n'
         b'From c@example.org Mon Jan  1 10:00:00 2001\n folded\nSubject: s3\n\nb3\n', None),
        ('header runs into the separator', b'From a@example.org Mon Jan  1 10:00:00 2001\nSubject: s1\n'
         b'From b@example.org Mon Jan  1 10:00:00 2001\nSubject: s2\n\nb2\n', None),
        ('empty body', b'From a@example.org Mon Jan  1 10:00:00 2001\nSubject: s1\n\n'
         b'From b@example.org Mon Jan  1 10:00:00 2001\nSubject: s2\n\n\nFrom c@example.org Mon Jan  1 10:00:00 2001\n\nx\n', None),
        ('CR LF', b'From a@example.org Mon Jan  1 10:00:00 2001\r\nSubject: s1\r\n\r\nFrom here\r\n>From there\r\n\r\n'
         b'From b@example.org Mon Jan  1 10:00:00 2001\r\nSubject: s2\r\n\r\nb2\r\n',
         b'From a@example.org Mon Jan  1 10:00:00 2001\r\nSubject: s1\r\n\r\n>From here\r\n>From there\r\n\r\n'
         b'From b@example.org Mon Jan  1 10:00:00 2001\r\nSubject: s2\r\n\r\nb2\r\n'),
        ('long run of >', b'From a@example.org Mon Jan  1 10:00:00 2001\nSubject: s1\n\n' + b'>' * 70000 + b'From x\n'
         + b'>' * 65532 + b'From y\nlast\n', None),
    ]

    def test_rewrites_change_only_the_quoting(self):
        for name, mailbox_bytes, want in self.CASES:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as tmp:
                mailbox = write(os.path.join(tmp, 'm.mbox'), mailbox_bytes)
                again = os.path.join(tmp, 'again.mbox')
                r = run('split', mailbox, '--mbox', again)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(read(again), want if want is not None else mailbox_bytes)
                rows = listing_rows(mailbox)
                self.assertEqual([row[:1] + row[2:] for row in listing_rows(again)], [row[:1] + row[2:] for row in rows])
                for n in range(len(rows)):
                    self.assertEqual(run('extract', again, n).stdout, run('extract', mailbox, n).stdout)

    def test_a_run_of_the_rewrite_gives_the_same_bytes_again(self):
        # The quoting of a line of 70,000 ">" is decided on the whole run:
        # no pass loses one.
        data = b'From a@example.org Mon Jan  1 10:00:00 2001\n\nFrom x\n' + b'>' * 70000 + b'From y\n'
        with tempfile.TemporaryDirectory() as tmp:
            path = write(os.path.join(tmp, 'm0.mbox'), data)
            first = run('extract', path, 0).stdout
            for k in range(1, 4):
                nxt = os.path.join(tmp, 'm%d.mbox' % k)
                self.assertEqual(run('split', path, '--mbox', nxt).returncode, 0)
                self.assertEqual(run('extract', nxt, 0).stdout, first)
                path = nxt


class OutputSafety(Case):
    def native_only(self):
        if sys.platform != 'linux' or ON_WINDOWS_BUILD:
            self.skipTest('POSIX links, FIFOs and signals of the native build')

    def test_split_never_replaces_the_mailbox_and_writes_every_message(self):
        # A sender chooses the subject: "inbox" names the mailbox itself.
        two = (b'From a@example.org Mon Jan  1 10:00:00 2001\nSubject: hello\n\none\n\n'
               b'From b@example.org Mon Jan  1 10:00:00 2001\nSubject: inbox\n\ntwo\n')
        cases = [('d', 'inbox', ['--name', '%s'], {'hello', 'inbox-1'}),
                 ('.', '1.eml', [], {'0.eml', '1-1.eml'})]
        for folder, name, extra, written in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as tmp:
                os.makedirs(os.path.join(tmp, folder), exist_ok=True)
                mailbox = write(os.path.join(tmp, folder, name), two)
                r = run('split', os.path.join(folder, name), '-d', folder, *extra, '--force', cwd=tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b'is the mailbox itself', r.stderr)
                self.assertEqual(read(mailbox), two)
                self.assertEqual(set(os.listdir(os.path.join(tmp, folder))) - {name}, written)
                files = sorted(written, key=lambda n: n != 'hello' and n != '0.eml')
                for n, f in enumerate(files):
                    self.assertEqual(read(os.path.join(tmp, folder, f)), run('extract', mailbox, n).stdout)

    def test_split_never_replaces_the_mailbox_through_a_link(self):
        self.native_only()
        two = (b'From a@example.org Mon Jan  1 10:00:00 2001\nSubject: x\n\none\n\n'
               b'From b@example.org Mon Jan  1 10:00:00 2001\nSubject: x\n\ntwo\n')
        with tempfile.TemporaryDirectory() as tmp:
            mailbox = write(os.path.join(tmp, 'box'), two)
            os.makedirs(os.path.join(tmp, 'd'))
            os.link(mailbox, os.path.join(tmp, 'd', '0.eml'))
            os.symlink(mailbox, os.path.join(tmp, 'd', '1.eml'))
            r = run('split', mailbox, '-d', os.path.join(tmp, 'd'), '--force')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(mailbox), two)
            self.assertEqual(read(os.path.join(tmp, 'd', '0-0.eml')), run('extract', mailbox, 0).stdout)
            self.assertEqual(read(os.path.join(tmp, 'd', '1-1.eml')), run('extract', mailbox, 1).stdout)

    def test_a_clash_name_never_replaces_another_message(self):
        three = b''.join(b'From a@example.org Mon Jan  1 10:00:00 2001\nSubject: %s\n\nbody %d\n\n' % (s, n)
                         for n, s in enumerate((b'a', b'a-2', b'a')))
        for force in ([], ['--force']):
            with self.subTest(force=force), tempfile.TemporaryDirectory() as tmp:
                mailbox = write(os.path.join(tmp, 'm.mbox'), three)
                out = os.path.join(tmp, 'out')
                r = run('split', mailbox, '-d', out, '--name', '%s', *force)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = {n: read(os.path.join(out, n)) for n in os.listdir(out)}
                self.assertEqual(got, {'a': run('extract', mailbox, 0).stdout, 'a-2': run('extract', mailbox, 1).stdout,
                                       'a-2-2': run('extract', mailbox, 2).stdout})

    def test_force_replaces_only_what_was_there_before(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'out')
            os.makedirs(out)
            write(os.path.join(out, '1.eml'), b'old')
            write(os.path.join(out, '0-1.eml'), b'keep me')
            mailbox = write(os.path.join(tmp, 'm.mbox'), b'From a@example.org Mon Jan  1 10:00:00 2001\n\none\n\n'
                            b'From a@example.org Mon Jan  1 10:00:00 2001\n\ntwo\n')
            r = run('split', mailbox, '-d', out, '--name', '%d.eml', '--force')
            self.assertEqual(r.returncode, 0, r.stderr)
            # Both are named 2001-01-01.eml; the second gets its number.
            self.assertEqual(read(os.path.join(out, '2001-01-01.eml')), run('extract', mailbox, 0).stdout)
            self.assertEqual(read(os.path.join(out, '2001-01-01-1.eml')), run('extract', mailbox, 1).stdout)
            self.assertEqual(read(os.path.join(out, '0-1.eml')), b'keep me')
            r = run('split', mailbox, '-d', out, '--force')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(os.path.join(out, '1.eml')), run('extract', mailbox, 1).stdout)

    def test_dash_is_standard_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = run('extract', ARGS.sample, 2, '-o', '-', cwd=tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, run('extract', ARGS.sample, 2).stdout)
            self.assertEqual(os.listdir(tmp), [])

    def test_a_link_is_followed_to_its_file(self):
        self.native_only()
        with tempfile.TemporaryDirectory() as tmp:
            real = os.path.join(tmp, 'real.eml')
            link = os.path.join(tmp, 'link.eml')
            os.symlink('real.eml', link)  # dangling: the file is made where it points
            r = run('extract', ARGS.sample, 1, '-o', link)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(read(real), run('extract', ARGS.sample, 1).stdout)
            r = run('extract', ARGS.sample, 3, '-o', link)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(read(real), run('extract', ARGS.sample, 3).stdout)
            self.assertEqual(sorted(os.listdir(tmp)), ['link.eml', 'real.eml'])

    def test_a_fifo_and_a_device_are_written_straight(self):
        self.native_only()
        import threading
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, 'fifo')
            os.mkfifo(fifo)
            got = []
            reader = threading.Thread(target=lambda: got.append(read(fifo)))
            reader.start()
            r = run('extract', ARGS.sample, 0, '-o', fifo, timeout=60)
            reader.join(60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(got, [run('extract', ARGS.sample, 0).stdout])
            self.assertEqual(os.listdir(tmp), ['fifo'])
            r = run('extract', ARGS.sample, 0, '-o', '/dev/null')
            self.assertEqual((r.returncode, r.stderr), (0, b''))
            self.assertTrue(os.path.exists('/dev/null') and not os.path.isfile('/dev/null'))

    def interrupted_while_reading_standard_input(self, signals, listing=False):
        """extract - 0 -o FILE waits for standard input with FILE's
        temporary file made (list - with the copy of its input only); the
        signals arrive then."""
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'out')
            spool = os.path.join(tmp, 'spool')
            os.mkdir(out)
            os.mkdir(spool)
            target = os.path.join(out, 'message.eml')
            env = dict(os.environ, TMPDIR=spool)
            args = ('list', '-') if listing else ('extract', '-', 0, '-o', target)
            proc = subprocess.Popen(command(*args), stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            proc.stdin.write(read(ARGS.sample)[:100])
            proc.stdin.flush()
            deadline = time.time() + 30
            while not ((listing or os.listdir(out)) and os.listdir(spool)) and time.time() < deadline:
                time.sleep(0.01)
            self.assertTrue((listing or os.listdir(out)) and os.listdir(spool), 'the temporary files were never made')
            for sig in signals:
                proc.send_signal(sig)
                time.sleep(0.2)
            proc.stdin.close()
            err = proc.stderr.read()
            proc.wait(timeout=60)
            self.assertEqual(os.listdir(out), [])
            self.assertEqual(os.listdir(spool), [])
            return proc.returncode, err

    def test_a_second_signal_removes_the_temporary_files(self):
        self.native_only()
        for signals in ([signal.SIGINT, signal.SIGINT], [signal.SIGTERM, signal.SIGTERM],
                        [signal.SIGINT, signal.SIGTERM]):
            with self.subTest(signals=signals):
                code, err = self.interrupted_while_reading_standard_input(signals)
                self.assertEqual(code, -signals[-1], err)
        code, err = self.interrupted_while_reading_standard_input([signal.SIGINT, signal.SIGINT], listing=True)
        self.assertEqual(code, -signal.SIGINT, err)

    def test_one_signal_stops_and_says_so(self):
        self.native_only()
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig):
                code, err = self.interrupted_while_reading_standard_input([sig])
                if sig == signal.SIGQUIT:
                    self.assertEqual(code, -sig)  # ends at once, but tidily
                else:
                    self.assertEqual(code, 130, err)
                    self.assertIn(b'interrupted', err)

    def test_a_mailbox_that_changes_during_the_scan(self):
        self.native_only()
        with tempfile.TemporaryDirectory() as tmp:
            path = many_messages(tmp, 20000)
            for args in (['list', '--plain', path], ['extract', path, '0-19999']):
                with self.subTest(args=args[0]):
                    # The pipe fills and the program waits; the mailbox grows meanwhile.
                    proc = subprocess.Popen(command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    proc.stdout.read(1)
                    with open(path, 'ab') as f:
                        f.write(b'From late@example.org Sat Jan  6 10:00:00 2024\nSubject: late\n\nlate\n')
                    proc.stdout.read()
                    err = proc.stderr.read()
                    proc.wait(timeout=120)
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertIn(b'changed while it was read', err)
            target = os.path.join(tmp, 'one.eml')
            # Nothing changes: the same command succeeds.
            self.assertEqual(run('extract', path, 0, '-o', target).returncode, 0)

    def test_a_refused_allocation_is_one_line(self):
        self.native_only()
        if 'sanitize' in ARGS.exe:
            self.skipTest('the sanitizers reserve more address space than the limit')
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))

        # A 40 MB Subject: the host's copies of it do not fit in the limit.
        with tempfile.TemporaryDirectory() as tmp:
            path = write(os.path.join(tmp, 'long.mbox'), b'From l@example.org Sat Jan  6 10:00:00 2024\nSubject: ' +
                         b'x' * (40 << 20) + b'\n\nbody\n')
            for args in (['list', '--json', path], ['split', path, '-d', os.path.join(tmp, 'd')]):
                with self.subTest(args=args[0]):
                    r = run(*args, preexec_fn=limit)
                    err = r.stderr.decode('utf-8', 'replace')
                    if r.returncode == 0:
                        continue  # a filter that bounds what it keeps of a line needs little
                    self.assertEqual(r.returncode, 1, err)
                    lines = err.splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertTrue(lines[0].startswith('mboxhost: '), err)
                    self.assertIn('memory', lines[0])


class StandardInput(Case):
    def test_dash_reads_standard_input(self):
        data = read(ARGS.sample)
        r = run('list', '--plain', '-', input=data, stdin=None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode('utf-8').splitlines(), expected_listing('sample'))
        r = run('extract', '-', 2, input=data, stdin=None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, run('extract', ARGS.sample, 2).stdout)
        with tempfile.TemporaryDirectory() as tmp:
            r = run('split', '-', '-d', tmp, input=data, stdin=None)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(os.listdir(tmp)), 5)
        r = run('list', '--json', '-', input=b'', stdin=None)
        self.assertEqual((r.returncode, r.stdout), (0, b''))


class Gzip(Case):
    def test_a_gzip_mailbox_lists_and_extracts_as_the_plain_one(self):
        import gzip
        data = read(ARGS.sample)
        with tempfile.TemporaryDirectory() as tmp:
            packed = write(os.path.join(tmp, 'sample.mbox.gz'), gzip.compress(data))
            noname = write(os.path.join(tmp, 'archive'), gzip.compress(data[:600]) + gzip.compress(data[600:]))
            for path in (packed, noname):
                with self.subTest(path=os.path.basename(path)):
                    self.assertEqual(listing_rows(path), listing_rows(ARGS.sample))
                    r = run('extract', path, 2)
                    self.assertEqual(r.stdout, run('extract', ARGS.sample, 2).stdout)
            r = run('list', '--plain', '-', input=gzip.compress(data), stdin=None)
            self.assertEqual(r.stdout.decode('utf-8').splitlines(), expected_listing('sample'))
            truncated = write(os.path.join(tmp, 'cut.gz'), gzip.compress(data)[:300])
            self.assertOneLineError(run('list', truncated), 1, 'cut.gz', 'truncated')
            damaged = bytearray(gzip.compress(data))
            damaged[40] ^= 0xff
            self.assertOneLineError(run('list', write(os.path.join(tmp, 'bad.gz'), bytes(damaged))), 1, 'gzip')

    def test_a_gzip_bomb_stops_at_the_limit_and_leaves_no_copy(self):
        import zlib
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        head = b'From a@example.org Sat Jan  6 10:00:00 2024\nSubject: bomb\n\n'
        bomb = packer.compress(head) + b''.join(packer.compress(bytes(1 << 20)) for _ in range(24)) + packer.flush()
        self.assertLess(len(bomb), 50000)  # 24 MiB of zeros
        with tempfile.TemporaryDirectory() as tmp:
            spool = os.path.join(tmp, 'spool')
            os.mkdir(spool)
            # Wine finds its server through TMPDIR: a new one would start, and the
            # Windows program takes its own folder (TMP) anyway.
            env = dict(os.environ, TMPDIR=spool) if not ON_WINDOWS_BUILD else None
            path = write(os.path.join(tmp, 'bomb.gz'), bomb)
            for how in ('file', 'standard input'):
                with self.subTest(how=how):
                    given = dict(input=bomb, stdin=None) if how != 'file' else {}
                    mailbox = '-' if how != 'file' else path
                    r = run('list', '--max-expand', '8M', mailbox, env=env, **given)
                    self.assertOneLineError(r, 1, 'expands to more than 8 MiB', '--max-expand')
                    if not ON_WINDOWS_BUILD:
                        self.assertEqual(os.listdir(spool), [])
                    # Under the limit it is a mailbox like any other.
                    r = run('list', '--plain', '--max-expand', '25M', mailbox, env=env, **given)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout.count(b'\n'), 1)
            # The default: 100 times the compressed size (at least 1 GiB).
            r = run('list', '--plain', path, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            for bad in ('0', '10X', '-1', 'G', '99999999999T'):
                self.assertOneLineError(run('list', '--max-expand', bad, path), 2, '--max-expand')

    def test_a_copy_stops_while_the_folder_keeps_its_margin(self):
        # A small file system of its own: a tmpfs in a mount namespace of
        # this test alone (where the system allows it).
        if ON_WINDOWS_BUILD or sys.platform != 'linux' or not shutil.which('unshare'):
            self.skipTest('a private tmpfs of the native build')
        with tempfile.TemporaryDirectory() as tmp:
            script = ('d="$1"; shift; mount -t tmpfs -o size=100M tmpfs "$d" || exit 77; '
                      '(printf "From a@b Mon Jan  1 00:00:00 2024\\n\\n"; head -c 150M /dev/zero) | TMPDIR="$d" "$@"; '
                      'code=$?; ls -A "$d"; exit $code')
            folder = os.path.join(tmp, 'small')
            os.mkdir(folder)
            r = subprocess.run(['unshare', '-r', '-m', 'sh', '-c', script, 'sh', folder] + command('list', '-'),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            if r.returncode == 77 or b'unshare' in r.stderr:
                self.skipTest('no private mount: ' + r.stderr.decode('utf-8', 'replace'))
            # Nothing on standard output: no listing, and no copy left in the folder.
            self.assertOneLineError(r, 1, folder, 'would keep less than 5 MiB free', 'TMPDIR')

    def test_the_temporary_folder_and_a_closed_standard_input(self):
        if ON_WINDOWS_BUILD:
            self.skipTest('TMPDIR and descriptors of the native build')
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, 'no-such-folder')
            r = run('list', '-', input=read(ARGS.sample), stdin=None, env=dict(os.environ, TMPDIR=missing))
            self.assertOneLineError(r, 1, 'standard input', missing, 'TMPDIR')
        # With descriptor 0 closed, the copy would take its place and read
        # itself: an empty listing that passed for success.
        r = subprocess.run(command('list', '-'), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=lambda: os.close(0), timeout=60)
        self.assertOneLineError(r, 1, 'standard input is closed')


class Columns(Case):
    def test_columns_sets_the_table_width(self):
        for width in (40, 90):
            r = run('list', '--table', ARGS.sample, env=dict(os.environ, COLUMNS=str(width)))
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.decode('utf-8').splitlines()
            self.assertLessEqual(max(columns(line) for line in lines), width)
            self.assertGreater(max(columns(line) for line in lines), width - 12)



class WindowsConventions(Case):
    def setUp(self):
        if not ON_WINDOWS_BUILD:
            self.skipTest('wildcards and NUL are the Windows build\'s')

    def test_wildcards_are_expanded(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ('b.mbox', 'a.mbox'):
                shutil.copy(ARGS.sample, os.path.join(tmp, name))
            r = run('list', '--plain', os.path.join(tmp, '*.mbox'))
            self.assertEqual(r.returncode, 0, r.stderr)
            heads = [line for line in r.stdout.decode('utf-8').splitlines() if line.startswith('==> ')]
            self.assertEqual(len(heads), 2, heads)
            self.assertTrue(heads[0].endswith('a.mbox <==') and heads[1].endswith('b.mbox <=='), heads)
            self.assertOneLineError(run('list', os.path.join(tmp, '*.none')), 1, 'cannot open', '*.none')

    def test_option_values_are_never_expanded(self):
        with tempfile.TemporaryDirectory() as tmp:
            kept = os.path.join(tmp, 'a.eml')
            write(kept, b'not to be replaced')
            # '*' cannot be in a Windows file name: the write fails, and
            # the file the pattern would match is left alone.
            r = run('extract', ARGS.sample, 0, '-o', os.path.join(tmp, '*.eml'))
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(read(kept), b'not to be replaced')
            # A selection's expression is no file name either.
            shutil.copy(ARGS.sample, os.path.join(tmp, 'sample.mbox'))
            r = run('list', '--plain', '--subject', '*', os.path.join(tmp, '*.mbox'), cwd=tmp)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(b'--subject', r.stderr)
            r = run('list', '--plain', '--subject', 'sommer.*', os.path.join(tmp, '*.mbox'), cwd=tmp)
            self.assertEqual((r.returncode, len(r.stdout.splitlines())), (0, 2), r.stderr)

    def test_nul_takes_the_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ('NUL', 'nul'):
                r = run('extract', ARGS.sample, 0, '-o', name, cwd=tmp)
                self.assertEqual((r.returncode, r.stderr), (0, b''))
            self.assertEqual(os.listdir(tmp), [])



class SplitSelection(Case):
    def test_the_selection_chooses_what_split_and_extract_copy(self):
        pieces = [run('extract', ARGS.sample, n).stdout for n in range(5)]
        r = run('extract', ARGS.sample, '--subject', 'sommerfest')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, pieces[0] + pieces[3])
        # Numbers named and the selection: both must take a message.
        r = run('extract', ARGS.sample, '2-4', '--subject', 'sommerfest')
        self.assertEqual(r.stdout, pieces[3])
        with tempfile.TemporaryDirectory() as tmp:
            r = run('split', ARGS.sample, '-d', tmp, '--since', '2024-01-03', '--until', '2024-01-04', '--utc')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ['2.eml', '3.eml'])
            copy = os.path.join(tmp, 'from.mbox')
            r = run('split', ARGS.sample, '--mbox', copy, '--from', 'example\\.org')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([row[2:] for row in listing_rows(copy)],
                             [row[2:] for row in listing_rows(ARGS.sample, '--from', 'example\\.org')])
        self.assertOneLineError(run('split', ARGS.sample, '-d', 'x', '--from', '('), 2, '--from')


class ScanProgress(Case):
    def test_progress_on_a_terminal_and_nothing_otherwise(self):
        if sys.platform != 'linux' or ON_WINDOWS_BUILD:
            self.skipTest('a POSIX terminal of the native build')
        with tempfile.TemporaryDirectory() as tmp:
            path = many_messages(tmp, 3000)
            for args in (['list', '--json', path], ['extract', path, '0-2999'], ['split', path, '-d', os.path.join(tmp, 'd')]):
                with self.subTest(args=args[0]):
                    returncode, seen = run_with_terminal_stderr(*args)
                    self.assertEqual(returncode, 0, seen)
                    self.assertRegex(seen, rb'\rscanning: [\d.]+ MB of [\d.]+ MB \(\d+%\), \d+ messages')
                    self.assertIn(b'3000 messages', seen)
                    if args[0] != 'list':
                        self.assertIn(b'100%', seen)
                    # Not a terminal: not a byte.
                    r = run(*(args[:-1] + [args[-1] + '2'] if args[0] == 'split' else args))
                    self.assertEqual((r.returncode, r.stderr), (0, b''))



def json_rows(path, *extra):
    r = run('list', '--json', '--quiet', *extra, path)
    if r.returncode != 0:
        raise AssertionError(r.stderr.decode('utf-8', 'replace'))
    return [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]


class MissingFields(Case):
    """A missing subject or sender is null in JSON; a header whose text is
    "None" stays "None"; the other formats show "None" for both."""
    FIXTURE = os.path.join(FIXTURES, 'missing.mbox')
    # (subject, sender) of each message of the fixture, None for missing.
    EXPECTED = [('no sender at all', None),         # no From, no sender word on the separator line
                (None, 'Alice <alice@example.org>'),  # no Subject header
                ('None', 'Bob <bob@example.org>'),    # "Subject: None"
                (None, 'Carol <carol@example.org>'),  # "Subject: " alone
                ('sent by None', 'None'),             # "From: None"
                ('None', None),                       # "FROM:" alone; "subject:" folded onto " None"
                (None, 'Frank <frank@example.org>'),  # CR LF, a Subject of blanks folded over blanks
                (None, 'Grace <grace@example.org>')]  # the last of two Subject lines is empty

    def assertFieldsAsRead(self, path):
        """The JSON rows against the mailbox read independently."""
        rows = json_rows(path)
        expected = make_expected.fields(read(path))
        self.assertEqual(len(rows), len(expected))
        for row, e in zip(rows, expected):
            with self.subTest(number=e['number']):
                self.assertEqual(row['subject'], None if e['subject_missing'] else e['subject'])
                self.assertEqual(row['sender'], None if e['sender_missing'] else e['sender'])

    def test_json_tells_a_missing_field_from_the_text_none(self):
        rows = json_rows(self.FIXTURE)
        self.assertEqual([(r['subject'], r['sender']) for r in rows], self.EXPECTED)
        self.assertFieldsAsRead(self.FIXTURE)

    def test_table_plain_and_csv_keep_none(self):
        r = run('list', '--plain', '--quiet', self.FIXTURE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode('utf-8').splitlines(), expected_listing('missing'))
        r = run('list', '--csv', '--quiet', self.FIXTURE)
        self.assertEqual(r.returncode, 0, r.stderr)
        records = list(csv.reader(io.StringIO(r.stdout.decode('utf-8'), newline='')))[1:]
        self.assertEqual([(rec[5], rec[4]) for rec in records],
                         [(s or 'None', f or 'None') for s, f in self.EXPECTED])
        r = run('list', '--table', '--width', 200, '--quiet', self.FIXTURE)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode('utf-8').splitlines()[1:]
        self.assertEqual(len(lines), len(self.EXPECTED))
        for line, (subject, sender) in zip(lines, self.EXPECTED):
            self.assertTrue(line.endswith('  ' + (subject or 'None')), line)
            self.assertIn('  ' + (sender or 'None') + '  ', line)

    def test_sample_and_corpus_as_read_independently(self):
        self.assertFieldsAsRead(ARGS.sample)
        for name in CORPUS_LISTINGS:
            with self.subTest(mailbox=name):
                self.assertFieldsAsRead(corpus(name))

    def test_the_separator_line_sender(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [(b'From None\nSubject: a\n\nbody\n', 'None'),     # the word None: text
                     (b'From\nSubject: a\n\nbody\n', None),            # no sender word
                     (b'From  \r\nSubject: a\r\n\r\nbody\r\n', None),  # spaces only, CR LF
                     (b'\nFrom: None\n\nbody\n', 'None')]              # a blank first line, a From header
            for i, (data, sender) in enumerate(cases):
                with self.subTest(mailbox=data):
                    path = os.path.join(tmp, '%d.mbox' % i)
                    write(path, data)
                    rows = json_rows(path)
                    self.assertEqual(rows[0]['sender'], sender)
                    self.assertEqual(make_expected.fields(data)[0]['sender_missing'], sender is None)

    def test_long_header_blocks(self):
        """The Subject found past the first bytes looked at; a header block
        past the bound keeps the text, as nothing sure can be said."""
        filler = b''.join(b'X-Filler-%05d: %s\n' % (i, b'x' * 60) for i in range(150))  # about 11 KB
        with tempfile.TemporaryDirectory() as tmp:
            cases = [(filler + b'Subject: None\n', 'None'), (filler + b'Subject:\n', None), (filler, None),
                     (filler * 7, 'None')]  # about 77 KB: past the bound
            for i, (headers, subject) in enumerate(cases):
                with self.subTest(case=i):
                    path = os.path.join(tmp, '%d.mbox' % i)
                    write(path, b'From a@b Mon Jan  1 00:00:00 2024\nFrom: A <a@b>\n' + headers + b'\nbody\n')
                    self.assertEqual(json_rows(path)[0]['subject'], subject)


# ---- the listing on several threads --------------------------------------------

SEP = b'From alice@example.org Mon Jan 12 10:30:00 2009\n'


def message(subject, body, extra=b'', sep=SEP):
    return sep + b'From: Alice <alice@example.org>\nSubject: ' + subject + b'\n' + extra + b'\n' + body


def seam_mailboxes():
    """Mailboxes whose interesting bytes fall at every cut when the range
    size is small: (name, bytes)."""
    inner = b'text\n\nFrom mallory@example.org Tue Jan 13 10:30:00 2009\nlooks like a start\n\n'
    body_cl = inner + b'end\n'
    cl = b'Content-Length: %d\n' % len(body_cl)
    boxes = [
        # A Content-Length over "From " lines after blank lines: right, too
        # long (into the next message, past its separator line), too short
        # (landing on such a line), past the end of the mailbox.
        ('content-length right', b''.join(message(b'cl %d' % i, body_cl, cl) + b'\n' for i in range(6))),
        # (A landing counts only on a message boundary: this one is the
        # separator line after the next.)
        ('content-length too long', message(b'long', body_cl, b'Content-Length: %d\n' % (
            len(body_cl) + 1 + len(message(b'after 0', b'short\n')) + 1)) +
         b'\n' +
         b''.join(message(b'after %d' % i, b'short\n') + b'\n' for i in range(5))),
        ('content-length too short', b''.join(message(b'short %d' % i, body_cl, b'Content-Length: 6\n') + b'\n'
                                              for i in range(5))),
        ('content-length past the end', message(b'one', b'x\n') + b'\n' +
         message(b'two', body_cl, b'Content-Length: 99999\n')),
        # A folded separator line, in the separator and in a body.
        ('folded separator line', b''.join(
            b'From bob@example.org Mon Jan 12 10:30:00 2009\n remote from: x\nSubject: f %d\n\n'
            b'body\n\nFrom carol@example.org Mon Jan 12 10:30:00 2009\n\tfolded: y\nmore\n\n' % i
            for i in range(5))),
        # CR LF, and bare CR, line ends.
        ('cr lf', b''.join(message(b'crlf %d' % i, inner + b'end\n') + b'\n' for i in range(6)).replace(b'\n', b'\r\n')),
        ('bare cr', b''.join(message(b'cr %d' % i, inner) for i in range(6)).replace(b'\n', b'\r')),
        # A "From " line inside a header block, and a header block right
        # after a blank line.
        ('header block', b''.join(SEP + b'Subject: h %d\nFrom dave@example.org Mon Jan 12 10:30:00 2009\n'
                                  b'X-A: 1\n\nbody\n\n' % i for i in range(6))),
        # Several blank lines, and quoted ">From " lines after blank lines.
        ('blank lines', b''.join(message(b'b %d' % i, b'\n\n\nx\n\n\n') for i in range(6))),
        ('quoted from', b''.join(message(b'q %d' % i, b'a\n\n>From eve@example.org Mon Jan 12 10:30:00 2009\n'
                                         b'\n>>From x@y Mon Jan 12 10:30:00 2009\nb\n\n') for i in range(6))),
        # A "from -" mailbox: every "From - ...:" line ends a message, an
        # ordinary one is body text.
        ('from dash', b''.join(b'From - Mon Jan 12 10:30:00 2009\nSubject: d %d\n\nbody\n'
                               b'From alice@example.org Mon Jan 12 10:30:00 2009\n\nmore\n' % i for i in range(6))),
        # An ordinary mailbox whose bodies hold "From - " lines.
        ('dash lines in an ordinary mailbox', b''.join(message(b'o %d' % i, b'x\n\nFrom - Mon Jan 12 10:30:00 2009\n\n')
                                                       for i in range(6))),
        # An ordinary mailbox whose later separator lines read as the "from
        # -" flavour to a range that starts on them, and a "From -" first
        # line whose ":" comes too late for that flavour.
        ('dash senders in an ordinary mailbox', message(b'first', b'x\n') + b'\n' + b''.join(
            message(b'ds %d' % i, b'x\n\nFrom -x Mon Jan 12 10:30:00 2009\n\n',
                    sep=b'From -sender Mon Jan 12 10:30:00 2009\n') for i in range(6))),
        ('late colon after from dash', b''.join(
            b'From - a long sender text here Mon Jan 12 10:30:00 2009\nSubject: lc %d\n\nbody\n\n' % i
            for i in range(6))),
        # No separator lines at all, and one that starts with a blank line.
        ('no separator lines', b'just text\n\nFrom nobody\n\nmore text\n' * 20),
        ('starts with a blank line', b'\n' + b''.join(message(b's %d' % i, b'x\n') + b'\n' for i in range(6))),
        # The set an encoded word selected stays for the next message: plain
        # 8-bit text there is read in it.
        ('selected set carried over', b''.join(
            message(b'=?iso-8859-7?Q?=E1?= w %d' % i, b'x\n') + b'\n' + message(b'plain \xe9 %d' % i, b'y\n') + b'\n'
            for i in range(4))),
        # Lines that look like separator lines, around the cuts.
        ('look-alike lines', b''.join(message(b'l %d' % i, b'x\nFrom zed@example.org Mon Jan 12 10:30:00 2009\n'
                                                b'\nFrom zed at example.org Mon Jan 12 10:30:00 2009\n\n')
                                      for i in range(6))),
    ]
    return boxes


class ParallelListing(Case):
    """-j N gives what one thread gives, byte for byte, rows, offsets,
    warnings and exit status, wherever the cuts between ranges fall
    (MBOXHOST_RANGE_BYTES makes them small)."""

    def listing(self, path, *extra, ranges=None):
        env = dict(os.environ)
        if ranges is not None:
            env['MBOXHOST_RANGE_BYTES'] = str(ranges)
        r = run('list', *extra, path, env=env)
        return r.returncode, r.stdout, r.stderr

    def assertSameOnThreads(self, path, threads, ranges, formats=('--json',)):
        for fmt in formats:
            one = self.listing(path, fmt)
            self.assertEqual(one[0], 0, one[2])
            for n in threads:
                for size in ranges:
                    self.assertEqual(self.listing(path, fmt, '-j', n, ranges=size), one,
                                     '%s: -j %d, ranges of %d bytes' % (os.path.basename(path), n, size))
        return one

    def threads(self):
        # Every count natively; a few under the emulator, where each run
        # costs a start of the program.
        return [2, 3, 16] if ARGS.runner else range(1, 17)

    def test_crafted_seams_for_every_thread_count(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, data in seam_mailboxes():
                path = os.path.join(tmp, name.replace(' ', '-') + '.mbox')
                write(path, data)
                # Small ranges put a cut at nearly every line.
                sizes = [7, 23, 61] if not ARGS.runner else [23]
                self.assertSameOnThreads(path, self.threads(), sizes)

    def test_the_cases_say_what_they_should(self):
        # The crafted mailboxes hold what they are named for.
        boxes = dict(seam_mailboxes())
        with tempfile.TemporaryDirectory() as tmp:
            def rows(name):
                path = os.path.join(tmp, 'm.mbox')
                write(path, boxes[name])
                code, out, err = self.listing(path, '--json', '-j', 4, ranges=23)
                return [json.loads(line) for line in out.splitlines()], err.decode('utf-8')
            self.assertEqual(len(rows('content-length right')[0]), 6)
            self.assertEqual(len(rows('content-length too long')[0]), 5)  # one separator line jumped over
            self.assertEqual(len(rows('no separator lines')[0]), 1)
            dash = rows('from dash')[0]
            self.assertEqual(len(dash), 6)  # the ordinary "From " lines are body text there
            carried = rows('selected set carried over')[0]
            self.assertNotEqual(carried[1]['subject'], 'plain \u00e9 0')  # read as Greek, not as Latin-1
            self.assertIn('look like separator lines', rows('look-alike lines')[1])

    def test_generated_mailboxes(self):
        gen = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'bench', 'gen_mailbox.py')
        with tempfile.TemporaryDirectory() as tmp:
            for flags in ([], ['--crlf'], ['--content-length'], ['--crlf', '--content-length']):
                path = os.path.join(tmp, 'gen.mbox')
                subprocess.run([sys.executable, gen, '--size', '600K', '--profile', 'small', '--seed', '7'] + flags +
                               [path], check=True, stdout=subprocess.DEVNULL)
                self.assertSameOnThreads(path, [2, 8] if ARGS.runner else [2, 5, 8, 16], [4096, 65536],
                                         formats=('--json', '--plain'))

    def test_corpus_mailboxes(self):
        for path in corpus_mailboxes():
            self.assertSameOnThreads(path, [4] if ARGS.runner else [2, 7, 16], [97] if ARGS.runner else [13, 97, 1000])

    def test_one_thread_where_ranges_cannot_be_read(self):
        import gzip
        with tempfile.TemporaryDirectory() as tmp:
            data = b''.join(message(b'z %d' % i, b'x\n') + b'\n' for i in range(20))
            plain = os.path.join(tmp, 'z.mbox')
            write(plain, data)
            gz = os.path.join(tmp, 'z.mbox.gz')
            write(gz, gzip.compress(data))
            one = self.listing(plain, '--json')
            self.assertEqual(self.listing(gz, '--json', '-j', 4, ranges=50), self.listing(gz, '--json'))
            with open(plain, 'rb') as given:
                r = run('list', '--plain', '-j', 4, '-', stdin=given)
            self.assertEqual(r.stdout, self.listing(plain, '--plain')[1])

    def test_selection_sort_and_count(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 's.mbox')
            write(path, b''.join(message(b'sel %d' % (i % 7), b'x\n') + b'\n' for i in range(40)))
            for extra in (['--count'], ['--sort', 'subject', '--plain'], ['--subject', 'sel [35]', '--plain']):
                one = self.listing(path, *extra)
                self.assertEqual(self.listing(path, *extra, '-j', 3, ranges=100), one, extra)

    def assertSameCopies(self, path, threads, ranges):
        count = int(run('list', '--count', '-q', path).stdout)
        if count == 0:
            return
        every = '0-%d' % (count - 1)
        one = run('extract', '-q', path, every)
        self.assertEqual(one.returncode, 0, one.stderr)
        env = dict(os.environ)
        for size in ranges:
            env['MBOXHOST_RANGE_BYTES'] = str(size)
            for n in threads:
                r = run('extract', '-q', '-j', n, path, every, env=env)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (one.returncode, one.stdout, one.stderr),
                                 '%s: extract -j %d, ranges of %d bytes' % (os.path.basename(path), n, size))
        # One message by number and by offset, on threads.
        last = json.loads(run('list', '--json', path).stdout.splitlines()[-1])
        for args in ([str(last['number'])], ['--offset', str(last['offset'])]):
            one = run('extract', '-q', path, *args)
            r = run('extract', '-q', '-j', 3, path, *args, env=env)
            self.assertEqual((r.returncode, r.stdout), (one.returncode, one.stdout), args)

    def test_extract_on_threads_copies_the_same_bytes(self):
        # Separator lines of the other flavour (copied after one scan of the
        # whole mailbox) among them.
        with tempfile.TemporaryDirectory() as tmp:
            for name, data in seam_mailboxes():
                path = os.path.join(tmp, name.replace(' ', '-') + '.mbox')
                write(path, data)
                self.assertSameCopies(path, [2, 16] if ARGS.runner else [2, 5, 16], [23] if ARGS.runner else [7, 23])
            gen = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'bench', 'gen_mailbox.py')
            path = os.path.join(tmp, 'gen.mbox')
            subprocess.run([sys.executable, gen, '--size', '400K', '--profile', 'small', '--seed', '3', '--crlf',
                            '--content-length', path], check=True, stdout=subprocess.DEVNULL)
            self.assertSameCopies(path, [4], [4096])
        if ARGS.corpus:
            for path in corpus_mailboxes():
                self.assertSameCopies(path, [3], [97])

    def test_split_on_threads_writes_the_same_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, MBOXHOST_RANGE_BYTES='31')
            for name, data in seam_mailboxes():
                path = os.path.join(tmp, 'box.mbox')
                write(path, data)
                outs = []
                for extra in ([], ['-j', 5]):
                    folder = os.path.join(tmp, 'out%d' % len(outs))
                    shutil.rmtree(folder, ignore_errors=True)
                    r = run('split', '-q', *extra, path, '-d', folder, env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    files = {n: read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}
                    mbox = run('split', '-q', *extra, path, '--mbox', '-', env=env)
                    outs.append((files, mbox.returncode, mbox.stdout))
                self.assertEqual(outs[0], outs[1], name)

    def test_a_bad_thread_count(self):
        for bad in ('0', 'x', '257'):
            r = run('list', '-j', bad, ARGS.sample)
            self.assertEqual(r.returncode, 2, bad)


# ---- the listing kept in an index ------------------------------------------------

class IndexedListing(Case):
    """list --index FILE prints what a full scan prints (rows, warnings,
    exit status) after any change to the mailbox; when the mailbox only
    grew it reads from the last message on (MBOXHOST_READ_REPORT says how
    much it read and where it resumed)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.box = os.path.join(self.tmp, 'box.mbox')
        self.index = os.path.join(self.tmp, 'box.idx')

    def listing(self, *extra, index=True):
        env = dict(os.environ, MBOXHOST_READ_REPORT='1')
        args = ['list'] + list(extra) + (['--index', self.index] if index else []) + [self.box]
        r = run(*args, env=env)
        report = [l for l in r.stderr.decode('utf-8', 'replace').splitlines() if l.startswith('mboxhost: index: ')]
        rest = b''.join(l + b'\n' for l in r.stderr.splitlines() if not l.startswith(b'mboxhost: index: '))
        return r.returncode, r.stdout, rest, (report[0] if report else '')

    def assertLikeFullScan(self, *extra):
        """The indexed listing against a full scan; gives its report."""
        got = self.listing(*extra)
        full = self.listing(*extra, index=False)
        self.assertEqual(got[:3], full[:3], got[3])
        self.assertEqual(full[0], 0, full[2])
        return got[3]

    def resumed(self, report):
        m = re.search(r'read (\d+) of (\d+) bytes .*; resumed at (\d+)$', report)
        return (int(m.group(1)), int(m.group(2)), int(m.group(3))) if m else None

    def assertResumed(self, report):
        got = self.resumed(report)
        self.assertIsNotNone(got, report)
        read_bytes, size, at = got
        # From the resumed message on, and the few small reads beside it
        # (checksums, the flavour), and for each row read anew what a full
        # scan reads for it too (its whole separator line, a missing field).
        rows = [json.loads(l) for l in self.listing('--json', index=False)[1].splitlines()]
        anew = sum(1 for row in rows if row['offset'] >= at)
        self.assertLessEqual(read_bytes, size - at + 16 * 1024 + anew * 12 * 1024, report)
        return got

    def assertFresh(self, report, why):
        self.assertIn('from the start: ' + why, report)

    def append(self, data):
        with open(self.box, 'ab') as f:
            f.write(data)

    def test_appends_resume_and_match_a_full_scan(self):
        one = message(b'appended', b'new body\n')
        for name, data in seam_mailboxes():
            for what, extra in (('one message', b'\n' + one),
                                ('many messages', b''.join(b'\n' + message(b'n %d' % i, b'x\n') for i in range(30))),
                                ('the last message extended', b'more of the last body\n' * 40)):
                with self.subTest(mailbox=name, append=what):
                    write(self.box, data)
                    if os.path.exists(self.index):
                        os.remove(self.index)
                    first = self.assertLikeFullScan('--json')
                    self.assertFresh(first, 'no index yet')
                    self.append(extra)
                    report = self.assertLikeFullScan('--json')
                    # A mailbox without a message a window can start at (or
                    # with one message) is read again whole, and says why.
                    if self.resumed(report) is None:
                        self.assertIn('from the start', report)
                        self.assertIn(name, ('no separator lines', 'from dash', 'selected set carried over',
                                             'dash senders in an ordinary mailbox'), report)
                    else:
                        self.assertResumed(report)
                    # And once more, unchanged: the rows from the index.
                    self.assertLikeFullScan('--json')

    def test_a_large_mailbox_is_read_from_its_last_messages_only(self):
        data = b''.join(message(b'm %d' % i, b'line of text\n' * 200) + b'\n' for i in range(300))
        write(self.box, data)
        self.assertLikeFullScan()
        self.append(message(b'the new one', b'hello\n'))
        read_bytes, size, at = self.assertResumed(self.assertLikeFullScan())
        self.assertLess(read_bytes, 30000)
        self.assertGreater(at, len(data) - 5000)
        # Every format and the selection give the full scan's output too.
        self.append(b'\n' + message(b'another', b'x\n'))
        for extra in (('--csv',), ('--json',), ('--plain',), ('--table', '--width', '100'), ('--count',),
                      ('--subject', 'new'), ('--sort', 'subject')):
            with self.subTest(extra=extra):
                self.assertResumed(self.assertLikeFullScan(*extra))

    def test_content_length_across_the_append(self):
        # The last message's Content-Length reaches beyond the old end: the
        # appended "From " line within it is body text, as in a full scan.
        body = b'start\n\nFrom inside@example.org Mon Jan 12 10:30:00 2009\nstill body\n'
        head = b''.join(message(b'p %d' % i, b'x\n') + b'\n' for i in range(5))
        write(self.box, head + message(b'cl', body[:10], b'Content-Length: %d\n' % len(body)))
        self.assertLikeFullScan('--json')
        self.append(body[10:] + b'\n' + message(b'after', b'y\n'))
        report = self.assertLikeFullScan('--json')
        self.assertResumed(report)
        rows = self.listing('--json', index=False)[1].splitlines()
        self.assertEqual(len(rows), 7)

    def test_changes_other_than_growth_scan_afresh(self):
        data = b''.join(message(b'm %d' % i, b'text\n' * 2000) + b'\n' for i in range(20))
        other = data.replace(b'm 7', b'M 7')

        def reset(content=data):
            write(self.box, content)
            if os.path.exists(self.index):
                os.remove(self.index)
            self.assertLikeFullScan('--json')

        def same_size_rewrite():
            with open(self.box, 'r+b') as f:
                f.seek(len(data) // 2)
                f.write(b'X')
            st = os.stat(self.box)
            os.utime(self.box, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))

        def replaced_by_another():
            path = self.box + '.new'
            write(path, other)
            os.replace(path, self.box)

        def tail_rewritten_and_grown():
            with open(self.box, 'r+b') as f:
                f.seek(len(data) - 100)
                f.write(b'Y')
            self.append(message(b'grown', b'z\n'))

        cases = [
            ('truncated', lambda: os.truncate(self.box, len(data) - 5000), 'the mailbox is shorter'),
            ('cut to nothing', lambda: os.truncate(self.box, 0), 'the mailbox is shorter'),
            ('the middle rewritten, same size', same_size_rewrite, 'the mailbox was rewritten'),
            ('the end rewritten, then grown', tail_rewritten_and_grown, 'the mailbox was rewritten'),
            ('replaced by another of the same size', replaced_by_another, 'another file'),
        ]
        for name, change, why in cases:
            with self.subTest(change=name):
                reset()
                change()
                self.assertFresh(self.assertLikeFullScan('--json'), why)
                # The index was written afresh: the next append resumes.
                self.append(b'\n' + message(b'next', b'n\n') + b'\n' + message(b'then', b't\n'))
                self.assertLikeFullScan('--json')
                self.append(b'\n' + message(b'last', b'l\n'))
                self.assertResumed(self.assertLikeFullScan('--json'))

    def test_a_damaged_or_foreign_index_is_a_scan_from_the_start(self):
        data = b''.join(message(b'm %d' % i, b'text\n' * 50) + b'\n' for i in range(40))
        write(self.box, data)
        self.assertLikeFullScan('--json')
        good = read(self.index)
        elsewhere = os.path.join(self.tmp, 'other.mbox')
        write(elsewhere, data + b'\n' + message(b'more', b'x\n'))
        r = run('list', '--index', os.path.join(self.tmp, 'other.idx'), elsewhere)
        self.assertEqual(r.returncode, 0, r.stderr)
        foreign = read(os.path.join(self.tmp, 'other.idx'))
        self.append(message(b'appended', b'x\n'))
        flipped = [bytearray(good) for _ in range(4)]
        for k, at in enumerate((9, len(good) // 2, len(good) - 20, len(good) - 1)):
            flipped[k][at] ^= 0x40
        cases = [('empty', b'', 'not an index'), ('garbage', b'garbage' * 100, 'not an index'),
                 ('truncated', good[:len(good) // 2], 'a damaged index'),
                 ('one byte short', good[:-1], 'a damaged index'),
                 ('another format', good[:8] + b'\x63' + good[9:], None),
                 ('of another mailbox', foreign, 'another file')]
        cases += [('a flipped byte %d' % k, bytes(b), None) for k, b in enumerate(flipped)]

        def resealed(body):
            # The index's own checksum (64-bit FNV-1a) over a changed body.
            h = 14695981039346656037
            for c in body:
                h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
            return body + h.to_bytes(8, 'little')
        version_length = int.from_bytes(good[12:16], 'little')
        cases += [('another format, sealed', resealed(good[:8] + (2).to_bytes(4, 'little') + good[12:-8]),
                   'an index of another version'),
                  ('another program version, sealed',
                   resealed(good[:12] + (3).to_bytes(4, 'little') + b'0.0' + good[16 + version_length:-8]),
                   'an index of another version'),
                  ('a row count beyond the file, sealed', None, 'a damaged index')]
        # The row count (after the stamp) made huge, the checksum made good.
        at = 16 + version_length + 8 * 7 + 1
        at += 4 + int.from_bytes(good[at:at + 4], 'little')  # the further fields' key
        cases[-1] = (cases[-1][0], resealed(good[:at] + (2 ** 40).to_bytes(8, 'little') + good[at + 8:-8]),
                     cases[-1][2])
        for name, content, why in cases:
            with self.subTest(index=name):
                write(self.index, content)
                report = self.assertLikeFullScan('--json')
                self.assertIn('from the start', report)
                if why:
                    self.assertFresh(report, why)
                # Rewritten whole, with no temporary file left beside it.
                self.assertEqual(sorted(os.listdir(self.tmp)), ['box.idx', 'box.mbox', 'other.idx', 'other.mbox'])
                self.assertResumed(self.assertLikeFullScan('--json'))

    def test_corpus_mailboxes_grown_in_pieces(self):
        # Each corpus mailbox written in three pieces, cut at message starts
        # and in the middle of a line, listed with the index after each.
        for path in corpus_mailboxes():
            data = read(path)
            starts = [offset for offset, _ in make_expected.messages(data)]
            if len(starts) < 3:
                continue
            cuts = [starts[len(starts) // 2], (starts[-1] + len(data)) // 2, len(data)]
            with self.subTest(mailbox=os.path.basename(path)):
                if os.path.exists(self.index):
                    os.remove(self.index)
                write(self.box, data[:cuts[0]])
                self.assertLikeFullScan('--json')
                for before, cut in zip(cuts, cuts[1:]):
                    self.append(data[before:cut])
                    self.assertLikeFullScan('--json')

    def test_index_errors(self):
        write(self.box, message(b'a', b'x\n') + b'\n' + message(b'b', b'y\n'))
        before = read(self.box)
        r = run('list', '--index', self.box, self.box)
        self.assertOneLineError(r, 1, 'the index cannot be the mailbox itself')
        self.assertEqual(read(self.box), before)
        r = run('list', '--index', self.index, self.box, self.box)
        self.assertOneLineError(r, 2, '--index keeps the listing of one mailbox')
        r = run('list', '--index', self.index, '-', input=before, stdin=None)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'not a plain file', r.stderr)
        self.assertFalse(os.path.exists(self.index))
        r = run('list', '--index', os.path.join(self.tmp, 'no', 'such', 'dir', 'x.idx'), self.box)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'cannot write the index', r.stderr)
        self.assertIn(b'b', r.stdout)


def main():
    global ARGS, ON_WINDOWS_BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument('--exe', required=True)
    parser.add_argument('--runner', default='')
    parser.add_argument('--sample', required=True)
    parser.add_argument('--expected', required=True)
    parser.add_argument('--corpus', default='')
    parser.add_argument('tests', nargs='*')
    ARGS = parser.parse_args()
    ARGS.corpus = os.environ.get('MBOX_CORPUS_DIR') or ARGS.corpus
    ARGS.exe = os.path.abspath(ARGS.exe)
    ARGS.sample = os.path.abspath(ARGS.sample)
    if ARGS.corpus and not os.path.exists(os.path.join(ARGS.corpus, 'README.md')):
        ARGS.corpus = ''
    ON_WINDOWS_BUILD = ARGS.exe.lower().endswith('.exe')
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(ARGS.tests, module) if ARGS.tests else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return 77
    return 0


if __name__ == '__main__':
    sys.exit(main())
