#!/usr/bin/env python3
"""Counts one preset's test results in one unit, the test case, for test.sh.

ctest's own count is not that unit: natively every GoogleTest case is its
own ctest test, while under the emulator (Wine) each GoogleTest program is
one ctest test, to pay Wine's start-up once per program.  So:
  - a ctest test that runs a GoogleTest program for all its cases is counted
    by the cases in the program's XML report (GTEST_OUTPUT, set by test.sh);
  - a ctest test labelled "pytest" (the Python package's suite) is counted
    by the cases of its JUnit file, NAME.xml in the same folder;
  - every other ctest test (a discovered case, a script test) is one case;
  - fixture set-ups (the Wine prefix, the install for the package tests)
    are counted only when they fail.
Suites are the GoogleTest programs, and for other tests the folder whose
CMakeLists.txt defines them.

  test_summary.py --preset P --tests JSON --junit XML [--gtest-dir DIR]
                  --source DIR --counts FILE

Prints the output of every failing test (less the lines of passing cases),
then one line per suite; writes "passed failed skipped" to FILE.
"""
import argparse
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


# GoogleTest's lines about cases that went well, left out of failure reports.
QUIET_LINE = re.compile(r"^(\[ RUN      \]|\[       OK \]|\[----------\]|\[==========\]|\[  PASSED  \]|"
                        r"\[  SKIPPED \]|Running main\(\) from |Note: Google Test filter = |\s*$)")


def load_ctest_results(path):
    """name -> ('passed' | 'failed' | 'skipped', output) from ctest's JUnit file.

    A test that did not run because its set-up failed has failed."""
    results = {}
    if not os.path.exists(path):
        return results
    for case in ET.parse(path).getroot().iter("testcase"):
        status = case.get("status", "")
        skipped = case.find("skipped")
        out = case.find("system-out")
        output = out.text if out is not None and out.text else ""
        if case.find("failure") is not None or status == "fail":
            result = "failed"
        elif skipped is not None and "dependency" in (skipped.get("message") or "").lower():
            result = "failed"
            output = output or "not run: a test it depends on failed"
        elif skipped is not None or status in ("notrun", "disabled"):
            result = "skipped"
        else:
            result = "passed"
        results[case.get("name")] = (result, output)
    return results


def report_failure(name, output, limit=80):
    """The failing test's own output, without the lines of passing cases."""
    lines = [l for l in output.splitlines() if not QUIET_LINE.match(l)]
    print("---- %s failed" % name)
    if len(lines) > limit:
        print("  (%d earlier lines left out)" % (len(lines) - limit))
        lines = lines[-limit:]
    for line in lines:
        print("  " + line)


def gtest_counts(path):
    """(passed, failed, skipped) from a GoogleTest XML report, or None."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None or case.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def program_of(command):
    """The program a test command runs, past an emulator script."""
    i = 0
    while i < len(command) and os.path.basename(command[i]).endswith(".sh"):
        i += 1
    return command[i] if i < len(command) else ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--preset", required=True)
    p.add_argument("--tests", required=True, help="ctest --show-only=json-v1 output")
    p.add_argument("--junit", required=True, help="ctest --output-junit file")
    p.add_argument("--gtest-dir", help="folder of GoogleTest XML reports")
    p.add_argument("--source", required=True)
    p.add_argument("--counts", required=True)
    args = p.parse_args()

    with open(args.tests) as f:
        listing = json.load(f)
    graph = listing.get("backtraceGraph", {})
    files = graph.get("files", [])
    nodes = graph.get("nodes", [])
    results = load_ctest_results(args.junit)

    suites = {}  # name -> [passed, failed, skipped]
    order = []

    def add(suite, passed=0, failed=0, skipped=0):
        if suite not in suites:
            suites[suite] = [0, 0, 0]
            order.append(suite)
        s = suites[suite]
        s[0] += passed
        s[1] += failed
        s[2] += skipped

    for test in listing.get("tests", []):
        name = test["name"]
        command = test.get("command") or []
        props = {prop["name"]: prop["value"] for prop in test.get("properties", [])}
        if name not in results:
            continue  # not run (a -R selection)
        result, output = results[name]
        if result == "failed":
            report_failure(name, output)
        program = os.path.basename(program_of(command))
        if program.endswith(".exe"):
            program = program[:-4]
        if "FIXTURES_SETUP" in props:
            if result == "failed":
                add("set-up", failed=1)
            continue
        labels = props.get("LABELS") or []
        if "pytest" in labels and args.gtest_dir:
            counts = gtest_counts(os.path.join(args.gtest_dir, name + ".xml"))
            if counts is None:
                add(name, failed=1)  # pytest ended before its report
            else:
                passed, failed, skipped = counts
                if result == "failed" and failed == 0:
                    failed = 1
                add(name, passed, failed, skipped)
            continue
        whole_program = program.endswith("_tests") and not any(a.startswith("--gtest_filter") for a in command)
        if whole_program and args.gtest_dir:
            counts = gtest_counts(os.path.join(args.gtest_dir, program + ".xml"))
            if counts is None:
                add(program, failed=1)  # the program ended before its report
            else:
                passed, failed, skipped = counts
                if result == "failed" and failed == 0:
                    failed = 1  # e.g. a crash after the report
                add(program, passed, failed, skipped)
            continue
        if program.endswith("_tests"):
            suite = program
        elif "backtrace" in test and test["backtrace"] < len(nodes):
            path = files[nodes[test["backtrace"]]["file"]]
            suite = os.path.relpath(os.path.dirname(path), args.source)
        else:
            suite = "other"
        add(suite, **{result: 1})

    total = [sum(s[i] for s in suites.values()) for i in range(3)]

    def describe(counts):
        text = "%d passed" % counts[0]
        if counts[1]:
            text += ", %d failed" % counts[1]
        if counts[2]:
            text += ", %d skipped" % counts[2]
        return text

    width = max([len(s) for s in order] + [10])
    for suite in order:
        print("  %-8s %-*s  %s" % (args.preset, width, suite, describe(suites[suite])))
    with open(args.counts, "w") as f:
        f.write("%d %d %d\n" % tuple(total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
