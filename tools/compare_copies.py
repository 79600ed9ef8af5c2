#!/usr/bin/env python3
"""Runs every form of extract and split with two mboxhost programs over the
same mailboxes and says where they part: standard output, standard error,
exit status and every file written (a Maildir's file names hold the time
and host, so its files are compared by folder and bytes).

    tools/compare_copies.py BEFORE AFTER [MAILBOX...] [--generated N]

MAILBOX defaults to the shared corpus beside the checkout (../shared/corpus);
--generated N adds N mailboxes from host/tests/mboxgen.py (seeds 0..N-1).
Every mailbox is copied into a temporary folder first: neither program
ever writes beside the user's file.  Exit status 0 when every run agrees.

What is easy to get wrong: the temporary paths differ between the two
runs, so each run gets a folder of the same name under its own root and
lines are compared with that root taken out.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def forms(count, first_offset):
    """(name, arguments after the mailbox's place, output that must not exist first)."""
    some = [str(n) for n in range(0, count, 2)] or ["0"]
    every = ["0-%d" % (count - 1)] if count else ["0"]
    out = [
        ("extract all", ["extract", "{mbox}"] + every),
        ("extract numbers and ranges", ["extract", "{mbox}"] + some + (["0-%d" % (count - 1)] if count else [])),
        ("extract -o", ["extract", "{mbox}", "-o", "{out}/one.eml"] + some),
        ("extract -o -", ["extract", "{mbox}", "-o", "-"] + some),
        ("extract -j 3", ["extract", "-j", "3", "{mbox}"] + every),
        ("extract past the end", ["extract", "{mbox}", str(count)]),
        ("extract to the mailbox", ["extract", "{mbox}", "-o", "{mbox}", "0"]),
        ("extract to a folder", ["extract", "{mbox}", "-o", "{out}", "0"]),
        ("extract --from", ["extract", "{mbox}", "--from", "a"]),
        ("split -d", ["split", "{mbox}", "-d", "{out}/d"]),
        ("split -d numbers", ["split", "{mbox}"] + some + ["-d", "{out}/d"]),
        ("split -d --name", ["split", "{mbox}", "-d", "{out}/d", "--name", "%d-%s.eml"]),
        ("split -d one name", ["split", "{mbox}", "-d", "{out}/d", "--name", "same.eml"]),
        ("split -d -j 3", ["split", "-j", "3", "{mbox}", "-d", "{out}/d"]),
        ("split -d --subject", ["split", "{mbox}", "-d", "{out}/d", "--subject", "e"]),
        ("split --maildir", ["split", "{mbox}", "--maildir", "{out}/md"]),
        ("split --mbox", ["split", "{mbox}", "--mbox", "{out}/again.mbox"]),
        ("split --mbox numbers", ["split", "{mbox}"] + some + ["--mbox", "{out}/again.mbox"]),
        ("split --mbox -", ["split", "{mbox}", "--mbox", "-"]),
        ("split --mbox -j 3", ["split", "-j", "3", "{mbox}", "--mbox", "{out}/again.mbox"]),
        ("split --mbox the mailbox", ["split", "{mbox}", "--mbox", "{mbox}", "--force"]),
        ("split past the end", ["split", "{mbox}", str(count + 5), "-d", "{out}/d"]),
    ]
    if first_offset is not None:
        out.append(("extract --offset", ["extract", "{mbox}", "--offset", str(first_offset)]))
        out.append(("extract --offset off", ["extract", "{mbox}", "--offset", str(first_offset + 1)]))
    return out


def listing(program, mbox):
    p = subprocess.run([program, "list", "--plain", mbox], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return p.stdout.decode("utf-8", "replace").splitlines()


def files_of(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            parts = rel.split("/")
            # A Maildir message's name holds the time, the process and the host.
            if len(parts) >= 2 and parts[-2] in ("new", "cur", "tmp") and parts[0] == "md":
                key = "/".join(parts[:-1]) + "/*"
            else:
                key = rel
            with open(path, "rb") as f:
                found.setdefault(key, []).append(f.read())
    return {k: sorted(v) for k, v in found.items()}


def run(program, root, mailbox, args):
    work = os.path.join(root, "w")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    mbox = os.path.join(work, "box.mbox")
    shutil.copyfile(mailbox, mbox)
    argv = [program] + [a.replace("{mbox}", mbox).replace("{out}", os.path.join(work, "out")) for a in args]
    # Ranges of a few hundred bytes, so that -j copies through windows.
    env = dict(os.environ, MBOXHOST_RANGE_BYTES="512")
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    err = p.stderr.replace(root.encode(), b"ROOT")
    with open(mbox, "rb") as f:
        after = f.read()
    return p.returncode, p.stdout, err, files_of(os.path.join(work, "out")), after


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("mailboxes", nargs="*")
    ap.add_argument("--generated", type=int, default=0, help="mailboxes from host/tests/mboxgen.py")
    a = ap.parse_args()
    temp = tempfile.mkdtemp(prefix="compare_copies_")
    try:
        boxes = list(a.mailboxes)
        if not boxes:
            corpus = os.environ.get("MBOX_CORPUS_DIR") or os.path.join(SOURCE, "..", "shared", "corpus")
            if os.path.isdir(corpus):
                boxes = sorted(os.path.join(corpus, n) for n in os.listdir(corpus) if n.endswith(".mbox"))
        if a.generated:
            sys.path.insert(0, os.path.join(SOURCE, "host", "tests"))
            import mboxgen
            for seed in range(a.generated):
                path = os.path.join(temp, "generated-%d.mbox" % seed)
                with open(path, "wb") as f:
                    f.write(mboxgen.mailbox(seed))
                boxes.append(path)
        runs = differ = 0
        for mailbox in boxes:
            rows = listing(a.before, mailbox)
            count = len(rows)
            first = None
            if rows:
                try:
                    first = int(rows[0].split("\t")[1])
                except (IndexError, ValueError):
                    first = None
            for name, args in forms(count, first):
                results = []
                for side, program in (("before", a.before), ("after", a.after)):
                    root = os.path.join(temp, side)
                    results.append(run(program, root, mailbox, args))
                runs += 1
                if results[0] != results[1]:
                    differ += 1
                    what = [k for k, x, y in zip(("exit status", "standard output", "standard error", "files",
                                                  "the mailbox"), results[0], results[1]) if x != y]
                    print("DIFFER %s: %s: %s" % (os.path.basename(mailbox), name, ", ".join(what)))
                    if "standard error" in what:
                        print("  before: %r\n  after:  %r" % (results[0][2][:300], results[1][2][:300]))
        print("%d mailboxes, %d runs, %d differ" % (len(boxes), runs, differ))
        return 1 if differ else 0
    finally:
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
