"""The package installed as users install it: by `cmake --install` (found
beside the library with nothing set), and by pip offline into a virtual
environment over Debian's packages."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE

LIST_SAMPLE = ("import sys, mboxfilter\n"
               "box = mboxfilter.Mailbox(sys.argv[1])\n"
               "print(mboxfilter.library_path())\n"
               "print(mboxfilter.__file__)\n"
               "print(len(box), box[0].subject, box[0].date.isoformat())\n")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("MBOXFILTER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH", "LD_PRELOAD")}
    env.update(extra)
    return env


def run(cmd, env, cwd):
    p = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
    assert p.returncode == 0, "%s\n--- stdout\n%s\n--- stderr\n%s" % (
        " ".join(cmd), p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"))
    return p.stdout.decode("utf-8").splitlines()


def test_cmake_install_finds_its_library(sample, tmp_path):
    prefix = os.environ.get("MBOX_INSTALL_PREFIX")
    where = os.environ.get("MBOX_PYTHON_INSTALL_DIR", "lib/python3/dist-packages")
    if not prefix or not os.path.isdir(os.path.join(prefix, where, "mboxfilter")):
        pytest.skip("no install tree (the build's package tests make it: MBOX_INSTALL_PREFIX)")
    # A copy of the tree elsewhere: the recorded path is relative.
    moved = tmp_path / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    out = run([sys.executable, "-c", LIST_SAMPLE, sample], clean_env(PYTHONPATH=str(moved / where)), str(tmp_path))
    assert os.path.realpath(out[0]).startswith(os.path.realpath(str(moved)) + os.sep)
    assert out[1].startswith(str(moved))
    assert out[2] == "5 Grüße aus Köln — Sommerfest 2024 2024-01-01T00:00:00+00:00"


def test_pip_install_offline(sample, tmp_path, library):
    # The sources copied first: pip builds in the folder it is given.
    source = tmp_path / "source"
    shutil.copytree(os.path.join(SOURCE, "python"), source, ignore=shutil.ignore_patterns("tests", "bench",
                                                                                         "__pycache__"))
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], clean_env(), str(tmp_path))
    python = str(venv / "bin" / "python")
    env = clean_env(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    run([python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", "--no-deps", str(source)],
        env, str(tmp_path))
    out = run([python, "-c", LIST_SAMPLE, sample], clean_env(MBOXFILTER_LIBRARY=library), str(tmp_path))
    assert out[1].startswith(str(venv))
    assert out[2].startswith("5 Grüße aus Köln")
    # Without a library to be found: the package's own error, naming the variable.
    p = subprocess.run([python, "-c", LIST_SAMPLE, sample], env=clean_env(MBOXFILTER_LIBRARY=str(tmp_path / "none.so")),
                       cwd=str(tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert p.returncode != 0
    assert b"mboxfilter.LibraryError" in p.stderr and b"MBOXFILTER_LIBRARY" in p.stderr
