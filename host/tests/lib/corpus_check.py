#!/usr/bin/env python3
"""libmboxhost gives what mboxhost gives, on the sample and every corpus mailbox.

For each mailbox: the rows of dump_rows (through libmboxhost) against
`mboxhost list --json` (number, offset, date as written, date_iso, sender,
subject; null where the program writes null), and every message copied by
the library in one call against `mboxhost extract MAILBOX 0-LAST`.
Mailboxes are read from copies; exits 77 when there is no corpus.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def run(runner, cmd):
    p = subprocess.run(([runner] if runner else []) + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def parse_dump(data):
    rows = []
    for line in data.split(b"\n"):
        if not line:
            continue
        fields, at = [], 0
        while at < len(line):
            if line[at:at + 1] == b"-":
                fields.append(None)
                at += 1
                continue
            colon = line.index(b":", at)
            n = int(line[at:colon])
            fields.append(line[colon + 1:colon + 1 + n].decode("utf-8"))
            at = colon + 1 + n
        rows.append(fields)
    return rows


def check(args, mailbox, work):
    problems = []
    rc, out, err = run(args.runner, [args.exe, "list", "--json", "--quiet", mailbox])
    if rc != 0:
        return ["mboxhost list failed: " + err.decode(errors="replace")]
    expected = [json.loads(l) for l in out.decode("utf-8").splitlines() if l.strip()]
    copy = os.path.join(work, "library.out")
    rc, out, err = run(args.runner, [args.dump, mailbox, copy])
    if rc != 0:
        return ["dump_rows failed: " + err.decode(errors="replace")]
    got = parse_dump(out)
    if len(got) != len(expected):
        return ["%d rows through the library, %d from mboxhost" % (len(got), len(expected))]
    for e, g in zip(expected, got):
        # The library's date_iso is "" where the program writes null.
        want = [str(e["number"]), str(e["offset"]), e["date"] if e["date"] != "" else None, e["date_iso"] or "",
                e["sender"], e["subject"]]
        if want != g:
            problems.append("row %s: library %r, mboxhost %r" % (e["number"], g, want))
            if len(problems) > 5:
                break
    if expected:
        ref = os.path.join(work, "program.out")
        rc, _, err = run(args.runner, [args.exe, "extract", mailbox, "0-%d" % (len(expected) - 1), "-o", ref])
        if rc != 0:
            problems.append("mboxhost extract failed: " + err.decode(errors="replace"))
        else:
            with open(ref, "rb") as a, open(copy, "rb") as b:
                if a.read() != b.read():
                    problems.append("the library's copies differ from mboxhost extract's")
    return problems


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--exe", required=True)
    p.add_argument("--dump", required=True)
    p.add_argument("--sample", required=True)
    p.add_argument("--corpus", required=True)
    p.add_argument("--runner")
    args = p.parse_args()
    names = sorted(n for n in os.listdir(args.corpus) if n.endswith(".mbox")) if os.path.isdir(args.corpus) else []
    if not names:
        print("no corpus at %s" % args.corpus)
        return 77
    failed = 0
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.dump))) as work:
        for source in [args.sample] + [os.path.join(args.corpus, n) for n in names]:
            mailbox = os.path.join(work, "mailbox.mbox")
            shutil.copyfile(source, mailbox)
            problems = check(args, mailbox, work)
            if problems:
                failed += 1
                print("%s:\n  %s" % (os.path.basename(source), "\n  ".join(problems)))
    print("%d mailboxes, %d differ" % (len(names) + 1, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
