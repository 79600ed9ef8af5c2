#!/usr/bin/env python3
"""Runs the filter and its peers side by side and writes the table.

    run.py --build BUILD_DIR_BENCH --win32 BUILD_DIR_WIN32 --peers PEER_DIR
           --work TEMP_DIR [--rounds 5] [--readme bench/README.md]

Called by run.sh, which builds everything first.  Mailboxes are generated
into TEMP_DIR (page-cached by a first read), then every contender runs once
per round, in alternating order, so that a slow spell of a shared machine
falls on all of them alike.  Reported: median time, ratios against the
memchr floor and GMime, peak resident memory (the child's ru_maxrss).
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_measured(argv):
    """Wall seconds, peak resident KB and standard output of one run.

    /usr/bin/time measures: a child of this Python process would inherit its
    high-water mark through exec and report Python's own size."""
    timing = os.path.join(WORK, "time.txt")
    cmd = ["/usr/bin/time", "-f", "%e %M", "-o", timing] + argv
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("run.py: %s failed (%d): %s" % (" ".join(argv), proc.returncode, proc.stderr.decode().strip()))
    with open(timing) as f:
        peak = f.read().split()[-1]
    return wall, int(peak), proc.stdout.decode()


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
    for profile, mb in (("mixed", args.mixed_mb), ("small", args.small_mb), ("single", args.single_mb)):
        path = os.path.join(args.work, "%s-%dM.mbox" % (profile, mb))
        if not os.path.exists(path):
            subprocess.check_call([sys.executable, os.path.join(HERE, "gen_mailbox.py"), path, "--size",
                                   "%dM" % mb, "--profile", profile])
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 20):
                pass
        mailboxes.append((profile, path))

    # (name, command, which figure: "scan" or "extract" from the scan host, None for the wall time,
    #  the mailboxes it runs on)
    host = os.path.join(args.build, "bin", "mbox_scanhost")
    everywhere = ("mixed", "small", "single")
    contenders = [
        ("filter, 64 KB buffer", [host, "--buffer-kb", "64"], "scan", ("mixed", "small")),
        ("filter, 2 KB default buffer", [host], "scan", ("mixed", "small")),
    ]
    if args.win32:
        exe = os.path.join(args.win32, "bin", "mbox_scanhost.exe")
        wine = [os.path.join(HERE, "..", "scripts", "wine-run.sh"), exe]
        contenders.append(("32-bit DLL under Wine, 64 KB", wine + ["--buffer-kb", "64"], "scan", ("mixed", "small")))
    contenders.append(("filter, extract every message after the scan, 64 KB",
                       [host, "--buffer-kb", "64", "--extract-all"], "extract", ("mixed", "single")))
    if args.win32:
        contenders.append(("32-bit DLL under Wine, extract every message, 64 KB",
                           wine + ["--buffer-kb", "64", "--extract-all"], "extract", ("mixed", "single")))
    contenders.append(("GMime 3 mbox parser", [os.path.join(args.peers, "gmime_list")], None, ("mixed", "small")))
    contenders.append(("memchr line count (floor)", [os.path.join(args.peers, "memchr_lines")], None, everywhere))

    results = {}
    for profile, path in mailboxes:
        size = os.path.getsize(path)
        mine = [c for c in contenders if profile in c[3]]
        times = {c[0]: [] for c in mine}
        walls = {c[0]: [] for c in mine}
        peaks = {c[0]: 0 for c in mine}
        outputs = {}
        # One warm-up round (Wine's server and caches), then alternating rounds.
        for rnd in range(args.rounds + 1):
            order = mine if rnd % 2 == 0 else list(reversed(mine))
            for name, argv, figure, _ in order:
                wall, peak, out = run_measured(argv + [path])
                if rnd == 0:
                    outputs[name] = out
                    continue
                secs = figure_seconds(out, figure)
                times[name].append(secs if secs is not None else wall)
                walls[name].append(wall)
                peaks[name] = max(peaks[name], peak)
        rows = {}
        for name, *_ in mine:
            rows[name] = (statistics.median(times[name]), statistics.median(walls[name]), peaks[name])
        # The builds must agree on every row, character and extracted byte.
        for figure in ("scan", "extract"):
            seen = {strip_seconds(outputs[c[0]], figure) for c in mine if c[2] == figure}
            if len(seen) > 1:
                sys.exit("run.py: the builds disagree on %s: %s" % (profile, seen))
        results[profile] = (size, rows, outputs, mine)

    lines = []
    machine = "%s, %d CPUs, %s, Python %s" % (cpu_name(), os.cpu_count(), platform.release(), platform.python_version())
    lines.append("Measured %s on %s; %d alternating rounds after one warm-up, medians.%s" %
                 (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), machine, args.rounds,
                  (" " + args.label) if args.label else ""))
    lines.append("")
    lines.append("| mailbox | contender | time (s) | wall (s) | MB/s | x floor | x GMime | peak RSS (MB) |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for profile, (size, rows, outputs, mine) in results.items():
        floor = rows["memchr line count (floor)"][0]
        gmime = rows.get("GMime 3 mbox parser", (None,))[0]
        first = outputs[mine[0][0]].split()
        label = "%s, %d MB, %s messages" % (profile, size >> 20, first[1])
        for name, *_ in mine:
            t, wall, peak = rows[name]
            lines.append("| %s | %s | %.3f | %.3f | %.0f | %.2f | %s | %.1f |" % (
                label, name, t, wall, size / t / 1e6, floor / t, "%.2f" % (gmime / t) if gmime else "",
                peak / 1024.0))
            label = ""
    lines.append("")
    lines.append("time: for the filter the scan host's own figure (the scan: VwAllocProc to VwFreeProc without the "
                 "extraction; the extraction: its VwDoSpecial calls), for the peers the wall time; x floor and x GMime are speed ratios (higher is faster); "
                 "peak RSS from /usr/bin/time (under Wine: the Wine process).")
    table = "\n".join(lines)
    print(table)
    write_readme(args.readme, table)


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
