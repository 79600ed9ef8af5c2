#!/usr/bin/env python3
"""Checks that the manual page names every command and option that the
program's help names: 'mboxhost --help' and 'mboxhost help COMMAND' for
each command listed there.

    manpage_check.py --exe PATH --page mboxhost.1
"""
import argparse
import re
import subprocess
import sys

OPTION = re.compile(r'(?<![\w.\-/\'])(--?[A-Za-z][A-Za-z0-9-]*)')


def help_text(exe, *args):
    r = subprocess.run([exe] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        sys.exit('%s %s failed: %s' % (exe, ' '.join(args), r.stderr.decode('utf-8', 'replace')))
    return r.stdout.decode('utf-8')


def commands(program_help):
    names = []
    lines = program_help.splitlines()
    start = lines.index('Commands:') + 1
    for line in lines[start:]:
        if not line.strip():
            break
        m = re.match(r'  ([a-z]+)\b', line)
        if m and m.group(1) not in names:
            names.append(m.group(1))
    return names


def page_text(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    text = re.sub(r'\\f[BIRP]', '', text)
    return text.replace('\\-', '-').replace('\\e', '\\')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--exe', required=True)
    parser.add_argument('--page', required=True)
    args = parser.parse_args()
    page = page_text(args.page)
    top = help_text(args.exe, '--help')
    names = commands(top)
    if len(names) < 3:
        sys.exit('could not find the commands in --help:\n' + top)
    wanted = {}  # word -> where help shows it
    for name in names:
        wanted.setdefault(name, '--help')
    for where, text in [('--help', top)] + [('help ' + n, help_text(args.exe, 'help', n)) for n in names]:
        for opt in OPTION.findall(text):
            wanted.setdefault(opt, where)
    missing = []
    for word, where in sorted(wanted.items()):
        if not re.search(r'(?<![\w-])' + re.escape(word) + r'(?![\w-])', page):
            missing.append('%s (from %s)' % (word, where))
    if missing:
        print('not in %s:\n  %s' % (args.page, '\n  '.join(missing)))
        return 1
    print('%d commands and options of the help, all in the manual page' % len(wanted))
    return 0


if __name__ == '__main__':
    sys.exit(main())
