#!/usr/bin/env python3
"""Runs the filter and its peers side by side and writes the table.

    run.py --build BUILD_DIR_BENCH --win32 BUILD_DIR_WIN32 --peers PEER_DIR
           --work TEMP_DIR [--rounds 5] [--readme bench/README.md]

Called by run.sh, which builds everything first.  Mailboxes are generated
into TEMP_DIR (page-cached by a first read), then every contender runs once
per round, in alternating order, so that a slow spell of a shared machine
falls on all of them alike.  Every contender is timed the same way, by the
wall time of its process, less that of the same command on a one-message
mailbox in the same round (its start-up: under Wine the larger part); the
scan host's own clock stands beside.  Reported: medians, GB/s, ratios
against the floor (64 KB reads and an SSE2 count of the line ends over
every byte) and GMime, peak resident memory (the child's ru_maxrss).
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_measured(argv, null_output=False):
    """Wall seconds, peak resident KB and standard output of one run.

    /usr/bin/time measures: a child of this Python process would inherit its
    high-water mark through exec and report Python's own size.  With
    null_output the standard output goes to /dev/null, as a user's listing
    redirected there does (a pipe read by this script would cost the
    contender the script's own reading)."""
    timing = os.path.join(WORK, "time.txt")
    cmd = ["/usr/bin/time", "-f", "%e %M", "-o", timing] + argv
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL if null_output else subprocess.PIPE,
                          stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("run.py: %s failed (%d): %s" % (" ".join(argv), proc.returncode, proc.stderr.decode().strip()))
    with open(timing) as f:
        peak = f.read().split()[-1]
    return wall, int(peak), proc.stdout.decode() if proc.stdout is not None else ""


def figure_seconds(out, figure):
    """The scan host's own seconds: those of its first line for the scan,
    of its second for the extraction."""
    if figure is None:
        return None
    lines = out.strip().splitlines()
    line = lines[0] if figure == "scan" else lines[-1]
    words = line.split()
    return float(words[words.index("seconds") + 1])


def strip_seconds(out, figure):
    lines = out.strip().splitlines()
    line = lines[0] if figure == "scan" else lines[-1]
    return line.split(" seconds")[0]


def start_file(work):
    """A one-message mailbox of a few lines: the same command run on it in
    the same round gives that command's start-up (process, dynamic loader,
    under Wine the Wine process and its DLLs) and its exit."""
    path = os.path.join(work, "start-up.mbox")
    with open(path, "wb") as f:
        f.write(b"From a@example.org Mon Jan  1 00:00:00 2024\nFrom: a@example.org\nSubject: x\n"
                b"Date: Mon, 1 Jan 2024 00:00:00 +0000\n\nbody\n")
    return path


# The mailboxes: (name, generator, its arguments, size in MB from the command line)
MAILBOXES = [
    ("mixed", "gen_mailbox.py", ["--profile", "mixed"], "mixed_mb"),
    ("small", "gen_mailbox.py", ["--profile", "small"], "small_mb"),
    ("second", "gen_mailbox2.py", [], "second_mb"),
    ("tiny", "gen_mailbox.py", ["--profile", "tiny"], "tiny_mb"),
    ("single", "gen_mailbox.py", ["--profile", "single"], "single_mb"),
]
LABELS = {"mixed": "mixed", "small": "small messages", "second": "second generator",
          "tiny": "tiny messages", "single": "one message"}

FLOOR = "read 64 KB + SSE2 line-end count (floor)"
GMIME = "GMime 3 mbox parser"


def main():
    global WORK
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--win32")
    p.add_argument("--peers", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--mixed-mb", type=int, default=300)
    p.add_argument("--small-mb", type=int, default=100)
    p.add_argument("--second-mb", type=int, default=200)
    p.add_argument("--tiny-mb", type=int, default=30)
    p.add_argument("--single-mb", type=int, default=50)
    p.add_argument("--readme", default=os.path.join(HERE, "README.md"))
    p.add_argument("--label", default="")
    p.add_argument("--many", action="store_true",
                   help="instead: the cost per message at 0.5, 1 and 2 million tiny messages")
    args = p.parse_args()
    WORK = args.work
    if args.many:
        return many_messages(args)

    mailboxes = []
    for profile, generator, gen_args, size_arg in MAILBOXES:
        mb = getattr(args, size_arg)
        if mb <= 0:
            continue
        path = os.path.join(args.work, "%s-%dM.mbox" % (profile, mb))
        if not os.path.exists(path):
            subprocess.check_call([sys.executable, os.path.join(HERE, generator), path, "--size", "%dM" % mb]
                                  + gen_args)
        mailboxes.append((profile, path))
    startup = start_file(args.work)

    # Every contender: its row name, its command, which of the scan host's own figures stands beside its wall
    # time ("scan", "extract" or None), the mailboxes it runs on, and whether its standard output goes to
    # /dev/null (the reference host's listing) instead of being kept for the checks.
    host = os.path.join(args.build, "bin", "mbox_scanhost")
    mboxhost = os.path.join(args.build, "bin", "mboxhost")
    listed = ("mixed", "small", "second", "tiny")
    extracted = ("mixed", "second", "single")
    # The 64 KB scans run wherever an extraction does: the extraction alone is the extract-all run less them.
    scan_where = listed + ("single",)
    everywhere = tuple(m[0] for m in MAILBOXES)
    C = lambda name, argv, own, where, null=False: dict(name=name, argv=argv, own=own, where=where, null=null)
    contenders = [
        C("filter, 64 KB buffer", [host, "--buffer-kb", "64"], "scan", scan_where),
        C("filter, 2 KB default buffer", [host], "scan", ("mixed", "small", "second")),
    ]
    wine = None
    if args.win32:
        wine = [os.path.join(HERE, "..", "scripts", "wine-run.sh")]
        exe = os.path.join(args.win32, "bin", "mbox_scanhost.exe")
        contenders.append(C("32-bit DLL under Wine, 64 KB", wine + [exe, "--buffer-kb", "64"], "scan", scan_where))
    contenders.append(C("filter, extract every message after the scan, 64 KB",
                        [host, "--buffer-kb", "64", "--extract-all"], "extract", extracted))
    if args.win32:
        contenders.append(C("32-bit DLL under Wine, extract every message, 64 KB",
                            wine + [exe, "--buffer-kb", "64", "--extract-all"], "extract", extracted))
    contenders.append(C("`mboxhost list --json > /dev/null`", [mboxhost, "list", "--json"], None, listed, True))
    contenders.append(C("`mboxhost -q list --json > /dev/null`", [mboxhost, "-q", "list", "--json"], None, listed,
                        True))
    if args.win32:
        contenders.append(C("`mboxhost.exe list --json > /dev/null` under Wine",
                            wine + [os.path.join(args.win32, "bin", "mboxhost.exe"), "list", "--json"], None,
                            listed, True))
    contenders.append(C(GMIME, [os.path.join(args.peers, "gmime_list")], None, ("mixed", "small", "second")))
    contenders.append(C(FLOOR, [os.path.join(args.peers, "sse2_lines")], None, everywhere))
    contenders.append(C("read 64 KB, touching nothing", [os.path.join(args.peers, "read_blocks")], None,
                        everywhere))
    contenders.append(C("memchr per line over 64 KB reads", [os.path.join(args.peers, "memchr_lines")], None,
                        everywhere))

    results = {}
    disagreements = []
    for profile, path in mailboxes:
        size = os.path.getsize(path)
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 20):
                pass
        if wine:
            subprocess.check_call(wine + ["--init"])  # one Wine server for all the rounds
        mine = [c for c in contenders if profile in c["where"]]
        walls = {c["name"]: [] for c in mine}
        starts = {c["name"]: [] for c in mine}
        nets = {c["name"]: [] for c in mine}
        owns = {c["name"]: [] for c in mine}
        peaks = {c["name"]: 0 for c in mine}
        outputs = {}
        # One warm-up round (Wine's server and caches), then alternating rounds; in each, every contender
        # runs on the start-up mailbox and at once on the measured one.
        for rnd in range(args.rounds + 1):
            order = mine if rnd % 2 == 0 else list(reversed(mine))
            for c in order:
                start, _, _ = run_measured(c["argv"] + [startup], c["null"])
                # The warm-up round keeps every output, the listings' too, for the checks below.
                wall, peak, out = run_measured(c["argv"] + [path], c["null"] and rnd > 0)
                if rnd == 0:
                    outputs[c["name"]] = out
                    continue
                walls[c["name"]].append(wall)
                starts[c["name"]].append(start)
                nets[c["name"]].append(wall - start)
                secs = figure_seconds(out, c["own"])
                if secs is not None:
                    owns[c["name"]].append(secs)
                peaks[c["name"]] = max(peaks[c["name"]], peak)
        rows = {}
        for c in mine:
            n = c["name"]
            rows[n] = dict(wall=statistics.median(walls[n]), start=statistics.median(starts[n]),
                           net=statistics.median(nets[n]),
                           own=statistics.median(owns[n]) if owns[n] else None, peak=peaks[n], nets=nets[n])
        # The builds must agree on every row, character and extracted byte, the line counts on the lines.
        for figure in ("scan", "extract"):
            seen = {strip_seconds(outputs[c["name"]], figure) for c in mine if c["own"] == figure}
            if len(seen) > 1:
                sys.exit("run.py: the builds disagree on %s: %s" % (profile, seen))
        counts = {outputs[c["name"]].strip() for c in mine if outputs[c["name"]].startswith("lines ")}
        if len(counts) > 1:
            sys.exit("run.py: the line counts disagree on %s: %s" % (profile, counts))
        # The reference host's listings should agree between the builds too; a difference is the host's or the
        # filter's fault, not the measurement's, so it is reported beside the table instead of stopping the run.
        native = outputs.get("`mboxhost list --json > /dev/null`")
        windows = outputs.get("`mboxhost.exe list --json > /dev/null` under Wine")
        if native is not None and windows is not None and native != windows:
            a, b = native.splitlines(), windows.splitlines()
            first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            differ = sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))
            disagreements.append("%s: %d of %d lines differ, the first is line %d" % (LABELS[profile], differ,
                                                                                        len(a), first + 1))
            sys.stderr.write("run.py: warning: mboxhost and mboxhost.exe disagree on %s, line %d:\n  %s\n  %s\n" % (
                profile, first + 1, a[first] if first < len(a) else "", b[first] if first < len(b) else ""))
        results[profile] = (size, rows, outputs, mine)

    lines = []
    machine = "%s, %d CPUs, %s, Python %s" % (cpu_name(), os.cpu_count(), platform.release(), platform.python_version())
    lines.append("Measured %s on %s; %d alternating rounds after one warm-up, medians.%s" %
                 (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), machine, args.rounds,
                  (" " + args.label) if args.label else ""))
    lines.append("")
    lines.append("| mailbox | contender | wall (s) | start-up (s) | net (s) | GB/s | x floor | own clock (s) | x GMime "
                 "| peak RSS (MB) |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|")
    for profile, (size, rows, outputs, mine) in results.items():
        floor = rows[FLOOR]["net"]
        gmime = rows[GMIME]["net"] if GMIME in rows else None
        scanned = [outputs[c["name"]] for c in mine if c["own"] == "scan"]
        messages = scanned[0].split()[1] if scanned else outputs[mine[0]["name"]].split()[1]
        label = "%s, %d MB, %s messages" % (LABELS[profile], size >> 20, messages)
        for c in mine:
            r = rows[c["name"]]
            net = r["net"] if r["net"] > 0 else None  # start-up noise larger than the work: no rate
            rate = lambda value: "%.2f" % value if net else ""
            lines.append("| %s | %s | %.3f | %.3f | %.3f | %s | %s | %s | %s | %.1f |" % (
                label, c["name"], r["wall"], r["start"], r["net"], rate(net and size / net / 1e9),
                rate(net and floor / net), "%.3f" % r["own"] if r["own"] is not None else "",
                rate(net and gmime / net) if gmime else "", r["peak"] / 1024.0))
            label = ""
    lines.append("")
    lines.append("| mailbox | 32-bit DLL under Wine against native, scan, net / own clock | the same, extraction "
                 "| `list --json` against the lean scan, time | `-q list --json` | `mboxhost.exe` under Wine "
                 "against `mboxhost`, net time |")
    lines.append("|---|---|---|---|---|---|")

    def ratio(rows, a, b, key):
        if a not in rows or b not in rows or not rows[a][key] or not rows[b][key] or rows[b][key] <= 0:
            return ""
        return "%.2f" % (rows[a][key] / rows[b][key])

    lean = "filter, 64 KB buffer"
    for profile, (size, rows, outputs, mine) in results.items():
        wine_scan, wine_extract = "32-bit DLL under Wine, 64 KB", "32-bit DLL under Wine, extract every message, 64 KB"
        native_extract = "filter, extract every message after the scan, 64 KB"
        scan_pair = "%s / %s" % (ratio(rows, lean, wine_scan, "net"), ratio(rows, lean, wine_scan, "own"))
        extract_pair = "%s / %s" % (ratio(rows, native_extract, wine_extract, "net"),
                                    ratio(rows, native_extract, wine_extract, "own"))
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            LABELS[profile], scan_pair if scan_pair != " / " else "", extract_pair if extract_pair != " / " else "",
            ratio(rows, "`mboxhost list --json > /dev/null`", lean, "net"),
            ratio(rows, "`mboxhost -q list --json > /dev/null`", lean, "net"),
            ratio(rows, "`mboxhost.exe list --json > /dev/null` under Wine", "`mboxhost list --json > /dev/null`",
                  "net")))
    lines.append("")
    lines.extend(extraction_table(results))
    lines.append("")
    lines.append("wall: the process's wall time, every contender alike (started and waited for by this script "
                 "through /usr/bin/time, which also gives the peak RSS; under Wine: the Wine process); start-up: "
                 "the same command on a one-message mailbox of five lines, run just before it in the same round; "
                 "net: wall less start-up, per round, then the median; GB/s, x floor and x GMime are from net "
                 "(x: speed ratios, higher is faster; the floor is the SSE2 line-end count). own clock: the "
                 "scan host's own figure (the scan: VwAllocProc to VwFreeProc without the extraction; the "
                 "extraction: its VwDoSpecial calls; the extraction rows' wall takes in the scan before it). Second "
                 "table: speed of the first against the second for the Wine rows (higher is faster), time of the "
                 "first against the second for the listings (lower is faster). Third table: the extraction alone, "
                 "without the scan before it: by the scan host's own clock (its VwDoSpecial calls), and by the "
                 "extract-all run's net less the net of the same build's 64 KB scan of the same mailbox (round by "
                 "round, then the median); GB/s of the bytes the writer took, x floor against the floor's GB/s "
                 "of mailbox bytes.")
    if disagreements:
        lines.append("")
        lines.append("`mboxhost list --json` and `mboxhost.exe list --json` printed different listings: " +
                     "; ".join(disagreements) + ".")
    table = "\n".join(lines)
    print(table)
    write_readme(args.readme, table)


# The extraction rows and the scan rows of the same build that they are set against.
EXTRACTIONS = [
    ("native", "filter, extract every message after the scan, 64 KB", "filter, 64 KB buffer"),
    ("32-bit DLL under Wine", "32-bit DLL under Wine, extract every message, 64 KB", "32-bit DLL under Wine, 64 KB"),
]


def extracted_bytes(out):
    """The bytes the scan host's writer took: its second line, "extracted N bytes ..."."""
    words = out.strip().splitlines()[-1].split()
    return int(words[words.index("extracted") + 1])


def extraction_table(results):
    """The extraction alone, by the scan host's own clock (its VwDoSpecial calls) and by net wall time (the
    extract-all run's net less the same build's scan-only net on the same mailbox, round by round), as GB/s of
    extracted bytes and as a speed ratio against the floor's GB/s of mailbox bytes."""
    lines = ["| mailbox | build | extracted (MB) | own clock (s) | GB/s | x floor | net less scan (s) | GB/s "
             "| x floor |", "|---|---|---|---|---|---|---|---|---|"]
    for profile, (size, rows, outputs, mine) in results.items():
        floor_rate = size / rows[FLOOR]["net"] if rows[FLOOR]["net"] > 0 else None
        label = LABELS[profile]
        for build, extract, scan in EXTRACTIONS:
            if extract not in rows or scan not in rows:
                continue
            moved = extracted_bytes(outputs[extract])
            own = rows[extract]["own"]
            net = statistics.median(e - s for e, s in zip(rows[extract]["nets"], rows[scan]["nets"]))
            cells = []
            for seconds in (own, net):
                rate = moved / seconds if seconds and seconds > 0 else None  # no rate where noise outweighs the work
                cells.append("%.4f | %s | %s" % (seconds, "%.2f" % (rate / 1e9) if rate else "",
                                                  "%.2f" % (rate / floor_rate) if rate and floor_rate else ""))
            lines.append("| %s | %s | %.1f | %s | %s |" % (label, build, moved / 1e6, cells[0], cells[1]))
            label = ""
    return lines


def many_messages(args):
    """Time per message as the mailbox grows from 0.5 to 2 million messages."""
    host = os.path.join(args.build, "bin", "mbox_scanhost")
    builds = [("native", [host, "--buffer-kb", "64"])]
    if args.win32:
        builds.append(("32-bit DLL under Wine", [os.path.join(HERE, "..", "scripts", "wine-run.sh"),
                                                 os.path.join(args.win32, "bin", "mbox_scanhost.exe"),
                                                 "--buffer-kb", "64"]))
    lines = ["Measured %s on %s; %d rounds, medians; tiny messages (gen_mailbox.py --profile tiny), 64 KB buffer." %
             (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), cpu_name(), args.rounds), "",
             "| messages | build | time (s) | per message (us) | peak RSS (MB) |", "|---|---|---|---|---|"]
    for count in (500000, 1000000, 2000000):
        path = os.path.join(args.work, "tiny-%d.mbox" % count)
        subprocess.check_call([sys.executable, os.path.join(HERE, "gen_mailbox.py"), path, "--profile", "tiny",
                               "--messages", str(count)])
        for name, argv in builds:
            runs = [run_measured(argv + [path]) for _ in range(args.rounds)]
            secs = statistics.median(figure_seconds(out, "scan") for _, _, out in runs)
            peak = max(peak for _, peak, _ in runs)
            lines.append("| %d | %s | %.3f | %.2f | %.1f |" % (count, name, secs, secs / count * 1e6, peak / 1024.0))
        os.remove(path)
    table = "\n".join(lines)
    print(table)
    write_readme(args.readme, table, "many")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def write_readme(path, table, which="table"):
    BEGIN = "<!-- bench/run.sh %s: begin -->" % which
    END = "<!-- bench/run.sh %s: end -->" % which
    text = open(path).read() if os.path.exists(path) else ""
    block = BEGIN + "\n" + table + "\n" + END
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + block + text[text.index(END) + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
