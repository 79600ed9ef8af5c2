"""Fixtures of the package's tests: the library and mboxhost of one build,
the sample and small mailboxes (always copies), the shared corpus.

The build's ctest test sets MBOXFILTER_LIBRARY and MBOXHOST; run by hand:

    MBOXFILTER_LIBRARY=build/native/bin/libmboxhost.so.1 MBOXHOST=build/native/bin/mboxhost \\
        python3 -m pytest -p no:cacheprovider python/tests
"""
import json
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# The package of this source tree, not one installed elsewhere.
sys.path.insert(0, os.path.join(SOURCE, "python"))


def _build_file(env, name):
    path = os.environ.get(env)
    if path:
        return path
    guess = os.path.join(SOURCE, "build", "native", "bin", name)
    return guess if os.path.exists(guess) else None


@pytest.fixture(scope="session")
def mboxhost():
    path = _build_file("MBOXHOST", "mboxhost")
    if not path:
        pytest.fail("no mboxhost: set MBOXHOST (the build's bin/mboxhost)")
    return path


@pytest.fixture(scope="session", autouse=True)
def library():
    if not os.environ.get("MBOXFILTER_LIBRARY"):
        path = _build_file("MBOXFILTER_LIBRARY", "libmboxhost.so.1")
        if path:
            os.environ["MBOXFILTER_LIBRARY"] = path
    return os.environ.get("MBOXFILTER_LIBRARY")


@pytest.fixture
def sample(tmp_path):
    target = tmp_path / "sample.mbox"
    shutil.copyfile(os.path.join(SOURCE, "samples", "sample.mbox"), target)
    return str(target)


@pytest.fixture
def write_mailbox(tmp_path):
    def write(name, data):
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)
    return write


def corpus_dir():
    d = os.environ.get("MBOX_CORPUS_DIR") or os.environ.get("MBOX_CORPUS_DIR_DEFAULT") or \
        os.path.join(SOURCE, "..", "shared", "corpus")
    return d if os.path.isdir(d) else None


def corpus_mailboxes():
    d = corpus_dir()
    if d is None:
        return []
    return sorted(os.path.join(d, n) for n in os.listdir(d) if n.endswith(".mbox"))


def listing(mboxhost, path):
    """`mboxhost list --json` of path, as dicts."""
    p = subprocess.run([mboxhost, "list", "--json", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, check=True)
    return [json.loads(line) for line in p.stdout.decode("utf-8").splitlines() if line]


def extracted(mboxhost, path, numbers):
    p = subprocess.run([mboxhost, "extract", path] + [str(n) for n in numbers], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, check=True)
    return p.stdout
