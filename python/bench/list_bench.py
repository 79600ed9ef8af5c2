#!/usr/bin/env python3
"""Listing a mailbox from Python: the mboxfilter package against Python's
mailbox.mbox with email.header (subjects and senders decoded, dates read)
and against `mboxhost list --json > /dev/null`, the same build's program.

  list_bench.py --mboxhost BUILD/bin/mboxhost [--rounds 3] [--peer-rounds 1] MBOX...

Each contender gives, per message, the number, offset, date, sender and
subject as Python values (mboxhost prints them as JSON).  Times are wall
times of the listing alone (the package: Mailbox(path) and a walk over its
messages; mboxhost: its process), medians of the rounds, the mailbox
page-cached by a read before the first round.  MBOXFILTER_LIBRARY should
name the same build's libmboxhost.
"""
import argparse
import email.header
import email.utils
import mailbox
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mboxfilter  # noqa: E402


def with_package(path):
    rows = []
    with mboxfilter.Mailbox(path) as box:
        for m in box:
            rows.append((m.number, m.offset, m.date, m.sender, m.subject))
    return len(rows)


def decoded(value):
    if value is None:
        return None
    try:
        return str(email.header.make_header(email.header.decode_header(str(value))))
    except Exception:
        return str(value)


def with_mailbox_module(path):
    rows = []
    for number, msg in enumerate(mailbox.mbox(path, create=False)):
        date = msg["Date"]
        try:
            when = email.utils.parsedate_to_datetime(date) if date else None
        except (TypeError, ValueError):
            when = None
        rows.append((number, decoded(msg["From"]), decoded(msg["Subject"]), when))
    return len(rows)


def with_mboxhost(program, path):
    with open(os.devnull, "wb") as null:
        subprocess.run([program, "list", "--json", path], stdout=null, check=True)
    return None


def timed(fn, *args):
    start = time.perf_counter()
    n = fn(*args)
    return time.perf_counter() - start, n


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mboxhost", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--peer-rounds", type=int, default=1, help="rounds of mailbox.mbox (slow)")
    p.add_argument("mailboxes", nargs="+")
    args = p.parse_args()
    print("libmboxhost: %s (%s)" % (mboxfilter.library_path(), mboxfilter.version()))
    print("| mailbox | MB | messages | mboxfilter (s) | mboxhost list --json (s) | mailbox.mbox + email.header (s) "
          "| x mailbox.mbox | / mboxhost |")
    print("|---|---|---|---|---|---|---|---|")
    for path in args.mailboxes:
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
        ours, host, peer = [], [], []
        n = peer_n = None
        for _ in range(args.rounds):
            t, n = timed(with_package, path)
            ours.append(t)
            host.append(timed(with_mboxhost, args.mboxhost, path)[0])
        for _ in range(args.peer_rounds):
            t, peer_n = timed(with_mailbox_module, path)
            peer.append(t)
        a, b = statistics.median(ours), statistics.median(host)
        c = statistics.median(peer) if peer else float("nan")
        note = "" if peer_n in (None, n) else " (mailbox.mbox found %d)" % peer_n
        print("| %s | %.0f | %d%s | %.3f | %.3f | %.2f | %.1f | %.2f |" % (
            os.path.basename(path), os.path.getsize(path) / 1e6, n, note, a, b, c, c / a, a / b))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
