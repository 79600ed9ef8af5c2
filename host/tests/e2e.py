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
        for row, (number, offset, date, sender, subject) in zip(rows, expected):
            self.assertEqual(row, {'mailbox': ARGS.sample, 'number': int(number), 'offset': int(offset),
                                   'date': date, 'sender': sender, 'subject': subject})

    def test_csv_reads_back_with_a_csv_reader(self):
        r = run('list', '--csv', ARGS.sample)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b'\r\n', r.stdout)
        records = list(csv.reader(io.StringIO(r.stdout.decode('utf-8'), newline='')))
        self.assertEqual(records[0], ['mailbox', 'number', 'offset', 'date', 'sender', 'subject'])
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
                with self.subTest(mailbox=name, offset=start):
                    r = run('extract', path, '--offset', start)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, body)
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
        for c in ('list', 'extract', 'trace', 'info'):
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

    def first_line_then_close(self, *args):
        proc = subprocess.Popen(command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                preexec_fn=(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
                                if hasattr(signal, 'SIGPIPE') else None)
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
                with self.subTest(args=args[0:2]):
                    line, code, err = self.first_line_then_close(*args)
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
        # Under Wine the signal reaches the program as a console Ctrl-C.
        if sys.platform == 'win32':
            self.skipTest('needs a POSIX signal to send')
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
            self.assertEqual(first, b'S')  # of 'Subject: large'
            self.assertLess(len(first + out), 60000 * 60)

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
        import pty
        with tempfile.TemporaryDirectory() as tmp:
            path = big_mailbox(tmp, 3000)
            target = os.path.join(tmp, 'm.eml')
            master, slave = pty.openpty()
            proc = subprocess.Popen(command('extract', path, 0, '-o', target), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=slave)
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
            self.assertEqual(proc.returncode, 0, seen)
            self.assertIn(b'100%', seen)
            self.assertIn(b'\r[', seen)
            self.assertEqual(read(target), expected_messages(read(path))[0][1])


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
