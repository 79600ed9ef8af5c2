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


def run_measured(argv, env=None):
    """Wall seconds, peak resident KB and standard output of one run.

    /usr/bin/time measures: a child of this Python process would inherit its
    high-water mark through exec and report Python's own size."""
    timing = os.path.join(WORK, "time.txt")
    cmd = ["/usr/bin/time", "-f", "%e %M", "-o", timing] + argv
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("run.py: %s failed (%d): %s" % (" ".join(argv), proc.returncode, proc.stderr.decode().strip()))
    with open(timing) as f:
        peak = f.read().split()[-1]
    return wall, int(peak), proc.stdout.decode()


def inner_seconds(out):
    """The scan host's own figure (without the process start)."""
    for word_index, word in enumerate(out.split()):
        if word == "seconds":
            return float(out.split()[word_index + 1])
    return None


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
    p.add_argument("--readme", default=os.path.join(HERE, "README.md"))
    p.add_argument("--label", default="")
    args = p.parse_args()
    WORK = args.work

    mailboxes = []
    for profile, mb, extra in (("mixed", args.mixed_mb, []), ("small", args.small_mb, [])):
        path = os.path.join(args.work, "%s-%dM.mbox" % (profile, mb))
        if not os.path.exists(path):
            subprocess.check_call([sys.executable, os.path.join(HERE, "gen_mailbox.py"), path, "--size",
                                   "%dM" % mb, "--profile", profile] + extra)
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 20):
                pass
        mailboxes.append((profile, path))

    host = os.path.join(args.build, "bin", "mbox_scanhost")
    wine_env = dict(os.environ)
    contenders = [
        ("filter, 64 KB buffer", [host, "--buffer-kb", "64"], None, True),
        ("filter, 2 KB default buffer", [host], None, True),
    ]
    if args.win32:
        exe = os.path.join(args.win32, "bin", "mbox_scanhost.exe")
        wine = [os.path.join(HERE, "..", "scripts", "wine-run.sh"), exe, "--buffer-kb", "64"]
        contenders.append(("32-bit DLL under Wine, 64 KB", wine, wine_env, True))
    contenders.append(("GMime 3 mbox parser", [os.path.join(args.peers, "gmime_list")], None, False))
    contenders.append(("memchr line count (floor)", [os.path.join(args.peers, "memchr_lines")], None, False))

    results = {}
    for profile, path in mailboxes:
        size = os.path.getsize(path)
        times = {name: [] for name, *_ in contenders}
        walls = {name: [] for name, *_ in contenders}
        peaks = {name: 0 for name, *_ in contenders}
        outputs = {}
        # One warm-up round (Wine's server and caches), then alternating rounds.
        for rnd in range(args.rounds + 1):
            order = contenders if rnd % 2 == 0 else list(reversed(contenders))
            for name, argv, env, inner in order:
                wall, peak, out = run_measured(argv + [path], env)
                if rnd == 0:
                    outputs[name] = out.split(" seconds")[0].strip()
                    continue
                secs = inner_seconds(out) if inner else None
                times[name].append(secs if secs is not None else wall)
                walls[name].append(wall)
                peaks[name] = max(peaks[name], peak)
        rows = {}
        for name, *_ in contenders:
            rows[name] = (statistics.median(times[name]), statistics.median(walls[name]), peaks[name])
        # The builds must agree on every row and character.
        filter_outputs = {outputs[n] for n, _, _, inner in contenders if inner}
        if len(filter_outputs) != 1:
            sys.exit("run.py: the builds disagree on %s: %s" % (profile, filter_outputs))
        results[profile] = (size, rows, outputs)

    lines = []
    machine = "%s, %d CPUs, %s, Python %s" % (cpu_name(), os.cpu_count(), platform.release(), platform.python_version())
    lines.append("Measured %s on %s; %d alternating rounds after one warm-up, medians.%s" %
                 (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), machine, args.rounds,
                  (" " + args.label) if args.label else ""))
    lines.append("")
    lines.append("| mailbox | contender | time (s) | wall (s) | MB/s | x floor | x GMime | peak RSS (MB) |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for profile, (size, rows, outputs) in results.items():
        floor = rows["memchr line count (floor)"][0]
        gmime = rows["GMime 3 mbox parser"][0]
        label = "%s, %d MB, %s" % (profile, size >> 20, outputs["GMime 3 mbox parser"].split(" checksum")[0])
        for name, *_ in contenders:
            t, wall, peak = rows[name]
            lines.append("| %s | %s | %.3f | %.3f | %.0f | %.2f | %.2f | %.1f |" % (
                label, name, t, wall, size / t / 1e6, floor / t, gmime / t, peak / 1024.0))
            label = ""
    lines.append("")
    lines.append("time: for the filter the scan host's own figure (VwAllocProc to VwFreeProc), for the peers the "
                 "wall time; x floor and x GMime are speed ratios (higher is faster); "
                 "peak RSS from /usr/bin/time (under Wine: the Wine process).")
    table = "\n".join(lines)
    print(table)
    write_readme(args.readme, table)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


BEGIN = "<!-- bench/run.sh table: begin -->"
END = "<!-- bench/run.sh table: end -->"


def write_readme(path, table):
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
