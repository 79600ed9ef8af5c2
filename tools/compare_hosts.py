#!/usr/bin/env python3
"""Runs two mboxhost programs over the same mailboxes and options and
compares what each writes to standard output and standard error and its
exit status, byte for byte.

    compare_hosts.py BEFORE AFTER [--corpus DIR] [--filter LIB] [--jobs N]
                     [--keep DIR] [--runner CMD]

BEFORE and AFTER are the two programs (mboxhost built from two trees).  Both
load the same filter (--filter LIB, by default the one beside BEFORE), so
that only the programs differ.  The mailboxes: every *.mbox of the corpus
(../shared/corpus beside the checkout, skipped when absent), mailboxes made
by bench/gen_mailbox.py (each profile, CR LF, Content-Length) and
bench/gen_mailbox2.py in small sizes, host/tests/fixtures, samples/, a gzip
copy and standard input.  The cases: every list format (with --width), the
columns --size and --field add, each way of choosing (--from, --subject,
--since, --until, --header, --grep), --sort, --count, -j 4, --index (twice,
with MBOXHOST_READ_REPORT), -q, several mailboxes at once, trace (with and
without --io), info and a few failures.

--runner runs both programs through CMD (scripts/wine-run.sh for two
mboxhost.exe builds; the filter is then mboxfilter.dll beside BEFORE).

Prints one line per difference and a last line with the counts; the exit
status is 1 when anything differs.  Paths that name either program's own
folder are written as <HOST>, and the filter's as <FILTER>, in both outputs
before they are compared.
"""
import argparse
import concurrent.futures
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Options of list that are tried on every mailbox.
LIST_CASES = [
    ['--plain'], ['--json'], ['--csv'], ['--table', '--width', '100'], ['--table', '--width', '30'],
    ['--utc', '--table', '--width', '120'],
    ['--plain', '--size'], ['--json', '--size', '--field', 'to', '--field', 'message-id'],
    ['--csv', '--field', 'To', '--field', 'list-id', '--size'], ['--table', '--width', '160', '--size', '--field', 'to'],
    ['--plain', '--from', 'a'], ['--json', '--subject', 're|the'], ['--plain', '--since', '2000-01-01'],
    ['--plain', '--until', '2010-06-30', '--utc'], ['--json', '--header', 'to=.'],
    ['--plain', '--header', 'message-id=@', '--field', 'message-id'],
    ['--plain', '--grep', 'the'], ['--json', '--grep', '^Subject: .*e', '--sort', 'subject'],
    ['--json', '--sort', 'date'], ['--plain', '--sort', 'from'], ['--csv', '--sort', 'subject', '--size'],
    ['--count'], ['--count', '--from', 'e'], ['--count', '--grep', 'a'],
    ['-j', '4', '--json'], ['-j', '4', '--count'], ['-j', '4', '--plain', '--size', '--field', 'to'],
    ['-j', '4', '--plain', '--sort', 'date', '--since', '1990-01-01'],
    ['-q', '--plain'], ['-q', '--json', '-j', '2'],
]


def generated(folder):
    """Small mailboxes of the two benchmark generators."""
    made = []
    runs = [('gen-mixed.mbox', ['gen_mailbox.py', '--size', '2M', '--profile', 'mixed']),
            ('gen-small.mbox', ['gen_mailbox.py', '--size', '1M', '--profile', 'small']),
            ('gen-tiny.mbox', ['gen_mailbox.py', '--size', '300K', '--profile', 'tiny']),
            ('gen-crlf.mbox', ['gen_mailbox.py', '--size', '500K', '--profile', 'small', '--crlf']),
            ('gen-cl.mbox', ['gen_mailbox.py', '--size', '1M', '--profile', 'mixed', '--content-length', '--seed', '3']),
            ('gen2.mbox', ['gen_mailbox2.py', '--size', '1M']),
            ('gen2-seed7.mbox', ['gen_mailbox2.py', '--size', '500K', '--seed', '7'])]
    for name, args in runs:
        out = os.path.join(folder, name)
        subprocess.run([sys.executable, os.path.join(ROOT, 'bench', args[0]), out] + args[1:], check=True,
                       stdout=subprocess.DEVNULL)
        made.append(out)
    return made


def mailboxes(folder, corpus):
    boxes = []
    if corpus and os.path.isdir(corpus):
        boxes += sorted(os.path.join(corpus, n) for n in os.listdir(corpus) if n.endswith('.mbox'))
    else:
        print('compare_hosts: no corpus (%s): left out' % corpus, file=sys.stderr)
    fixtures = os.path.join(ROOT, 'host', 'tests', 'fixtures')
    boxes += sorted(os.path.join(fixtures, n) for n in os.listdir(fixtures) if n.endswith('.mbox'))
    boxes.append(os.path.join(ROOT, 'samples', 'sample.mbox'))
    boxes += generated(folder)
    packed = os.path.join(folder, 'sample.mbox.gz')
    with open(os.path.join(ROOT, 'samples', 'sample.mbox'), 'rb') as f, gzip.open(packed, 'wb') as g:
        g.write(f.read())
    boxes.append(packed)
    return boxes


def cases(boxes, folder):
    """(name, arguments, standard input file or None, environment additions, index file or None)."""
    out = []
    for box in boxes:
        for extra in LIST_CASES:
            out.append(('list', ['list'] + extra + [box], None, {}, None))
        out.append(('trace', ['trace', box], None, {}, None))
        out.append(('trace', ['trace', '--io', box], None, {}, None))
        out.append(('index', ['list', '--json', '--index', 'INDEX', box], None, {'MBOXHOST_READ_REPORT': '1'}, box))
    first, second = boxes[0], boxes[-2]
    out += [('several', ['list', '--plain', first, second], None, {}, None),
            ('several', ['list', '--json', '--size', first, second], None, {}, None),
            ('several', ['list', '--count', first, second, first], None, {}, None),
            ('several', ['list', '--table', '--width', '90', first, second], None, {}, None),
            ('stdin', ['list', '--plain', '-'], boxes[-2], {}, None),
            ('stdin', ['list', '--json', '-j', '4', '--size', '-'], first, {}, None),
            ('stdin', ['trace', '-'], boxes[-2], {}, None),
            ('info', ['info'], None, {}, None),
            ('failure', ['list', '--plain', os.path.join(folder, 'no such mailbox')], None, {}, None),
            ('failure', ['list', '--plain', folder], None, {}, None),
            ('failure', ['list', '--plain', first, os.path.join(folder, 'missing'), second], None, {}, None),
            ('failure', ['trace', os.path.join(folder, 'missing')], None, {}, None),
            ('failure', ['list', '--index', 'INDEX', '-'], boxes[-2], {}, None),
            ('failure', ['list', '--plain', '--since', 'yesterday', first], None, {}, None),
            ('failure', ['list', '--plain', '--grep', '(', first], None, {}, None),
            ('failure', ['list', '--json', '--header', 'nocolon', first], None, {}, None),
            ('failure', ['--filter', os.path.join(folder, 'no-filter.so'), 'info'], None, {}, None),
            ('failure', ['--filter', os.path.join(folder, 'no-filter.so'), 'list', first, second], None, {}, None),
            ('failure', ['--filter', os.path.join(folder, 'no-filter.so'), 'trace', first], None, {}, None),
            ('failure', ['list', '--plain', '-'], os.devnull, {}, None)]
    return out


def run(exe, filter_path, case, scratch, runner):
    name, args, stdin_path, env_extra, index_for = case
    args = list(args)
    if 'INDEX' in args:
        index = os.path.join(scratch, 'index-%d' % abs(hash((tuple(args), index_for))))
        if os.path.exists(index):
            os.remove(index)
        args[args.index('INDEX')] = index
    env = dict(os.environ, **env_extra)
    env.pop('COLUMNS', None)
    results = []
    # An index is listed twice: made, then read again.
    for _ in range(2 if index_for else 1):
        stdin = open(stdin_path, 'rb') if stdin_path else subprocess.DEVNULL
        try:
            r = subprocess.run(runner + [exe, '--filter', filter_path] + args, stdin=stdin, capture_output=True,
                               env=env, timeout=600)
        finally:
            if stdin_path:
                stdin.close()
        host = os.path.dirname(os.path.abspath(exe)).encode()
        lib = os.path.dirname(os.path.abspath(filter_path)).encode()

        def same(text):
            return text.replace(lib, b'<FILTER>').replace(host, b'<HOST>')
        results.append((r.returncode, same(r.stdout), same(r.stderr)))
    return results


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('before')
    p.add_argument('after')
    p.add_argument('--corpus', default=os.path.join(os.path.dirname(ROOT), 'shared', 'corpus'))
    p.add_argument('--filter', help='the filter both load (default: the one beside BEFORE)')
    p.add_argument('--jobs', type=int, default=4)
    p.add_argument('--keep', help='write the differing outputs into this folder')
    p.add_argument('--runner', help='run both programs through this command (such as scripts/wine-run.sh)')
    a = p.parse_args()
    runner = a.runner.split() if a.runner else []
    library = 'mboxfilter.dll' if a.before.endswith('.exe') else 'libmboxfilter.so'
    filter_path = a.filter or os.path.join(os.path.dirname(os.path.abspath(a.before)), library)
    folder = tempfile.mkdtemp(prefix='compare-hosts-')
    try:
        boxes = mailboxes(folder, a.corpus)
        all_cases = cases(boxes, folder)
        scratch = {exe: tempfile.mkdtemp(dir=folder) for exe in (a.before, a.after)}

        def both(case):
            return (case, run(a.before, filter_path, case, scratch[a.before], runner),
                    run(a.after, filter_path, case, scratch[a.after], runner))

        differ = 0
        counts = {}
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for case, old, new in pool.map(both, all_cases):
                counts[case[0]] = counts.get(case[0], 0) + 1
                if old == new:
                    continue
                differ += 1
                print('DIFFERS: %s (%s)' % (' '.join(case[1]), case[0]))
                for k, (o, n) in enumerate(zip(old, new)):
                    for what, x, y in (('status', o[0], n[0]), ('stdout', o[1], n[1]), ('stderr', o[2], n[2])):
                        if x != y:
                            print('  run %d %s: before %r... after %r...' % (k + 1, what, bytes(str(x), 'utf-8')[:300]
                                  if what == 'status' else x[:300], bytes(str(y), 'utf-8')[:300]
                                  if what == 'status' else y[:300]))
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    stem = os.path.join(a.keep, '%03d' % differ)
                    for k, (o, n) in enumerate(zip(old, new)):
                        for tag, r in (('before', o), ('after', n)):
                            with open('%s-%d-%s.out' % (stem, k, tag), 'wb') as f:
                                f.write(r[1])
                            with open('%s-%d-%s.err' % (stem, k, tag), 'wb') as f:
                                f.write(r[2])
        total = sum(counts.values())
        kinds = ', '.join('%s %d' % kv for kv in sorted(counts.items()))
        print('compare_hosts: %d mailboxes, %d cases (%s): %d differ' % (len(boxes), total, kinds, differ))
        return 1 if differ else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
