#!/usr/bin/env python3
"""Tests of mboxfilter as integrators take it, one subcommand per ctest test.

  install        cmake --install into --prefix; the installed files are
                 exactly those listed below (no test program, no benchmark)
  find_package   a host project built out of tree against the prefix with
                 find_package(mboxfilter 1.0 CONFIG): the guide's minimal
                 host lists and extracts the sample; a linked host runs;
                 with the host, libmboxhost's example lists and copies
  pkg_config     (native) the same hosts compiled with pkg-config's flags
  subdirectory   (native) a host project that adds this source tree with
                 add_subdirectory and builds only the libraries
  archive        the release archive made by CPack: its file list, its
                 Windows imports, and mboxhost --version / info / list run
                 from the unpacked tree with nothing else on the library path
  deb            (native, as root) the Debian package made by CPack: its
                 fields and file list, then installed with apt-get, its
                 mboxhost run from /usr/bin, and purged without a trace

Under the win32 build every Windows program runs through --runner (Wine).
Nothing is written outside --work, a folder of the build tree.
"""
import argparse
import fcntl
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile

# ---- the documented file lists ------------------------------------------------
# What `cmake --install` and the archives hold, relative to the prefix (the
# archive's top folder).  {version} and {config} are filled in; the manual
# page is listed when the source tree has it.

NATIVE_FILES = """
bin/mboxhost
include/mboxfilter/hostutil.h
include/mboxfilter/mboxfilter.h
include/mboxfilter/mboxhost.h
include/mboxfilter/version.h
lib/cmake/mboxfilter/mboxfilterConfig.cmake
lib/cmake/mboxfilter/mboxfilterConfigVersion.cmake
lib/cmake/mboxfilter/mboxfilterTargets-{config}.cmake
lib/cmake/mboxfilter/mboxfilterTargets.cmake
lib/libmboxfilter.so -> libmboxfilter.so.{major}
lib/libmboxfilter.so.{major} -> libmboxfilter.so.{version}
lib/libmboxfilter.so.{version}
lib/mboxfilter/libhostutil.so
lib/libmboxhost.so -> libmboxhost.so.{major}
lib/libmboxhost.so.{major} -> libmboxhost.so.{version}
lib/libmboxhost.so.{version}
lib/pkgconfig/mboxfilter.pc
lib/pkgconfig/mboxhost.pc
lib/python3/dist-packages/mboxfilter/__init__.py
lib/python3/dist-packages/mboxfilter/_library.py
lib/python3/dist-packages/mboxfilter/_location.py
lib/python3/dist-packages/mboxfilter/_mailbox.py
lib/python3/dist-packages/mboxfilter/dask.py
lib/python3/dist-packages/mboxfilter/py.typed
share/doc/mboxfilter/CHANGELOG.md
share/doc/mboxfilter/LICENSE
share/doc/mboxfilter/README.md
share/doc/mboxfilter/examples/list_and_extract.c
share/doc/mboxfilter/examples/minimal_host.c
share/doc/mboxfilter/integrating.md
share/doc/mboxfilter/libmboxhost.md
share/man/man1/mboxhost.1
"""

WIN32_FILES = """
CHANGELOG.md
LICENSE
README.md
bin/hostutil.dll
bin/mboxfilter.dll
bin/mboxhost.dll
bin/mboxhost.exe
doc/examples/list_and_extract.c
doc/examples/minimal_host.c
doc/integrating.md
doc/libmboxhost.md
include/mboxfilter/hostutil.h
include/mboxfilter/mboxfilter.h
include/mboxfilter/mboxhost.h
include/mboxfilter/version.h
lib/cmake/mboxfilter/mboxfilterConfig.cmake
lib/cmake/mboxfilter/mboxfilterConfigVersion.cmake
lib/cmake/mboxfilter/mboxfilterTargets-{config}.cmake
lib/cmake/mboxfilter/mboxfilterTargets.cmake
lib/hostutil.def
lib/hostutil.lib
lib/libhostutil.dll.a
lib/libmboxfilter.dll.a
lib/libmboxhost.dll.a
lib/mboxfilter.def
lib/mboxfilter.lib
lib/mboxhost.def
lib/mboxhost.lib
"""
# The newest glibc symbol version the native archive's programs and libraries
# may need: the README names it as the oldest glibc the archive runs on.
OLDEST_GLIBC = (2, 34)

# The reference host and libmboxhost, which comes with it.
HOST_FILES = {"bin/mboxhost", "bin/mboxhost.exe", "share/man/man1/mboxhost.1",
              "bin/mboxhost.dll", "doc/examples/list_and_extract.c", "doc/libmboxhost.md",
              "include/mboxfilter/mboxhost.h", "lib/libmboxhost.dll.a", "lib/mboxhost.def", "lib/mboxhost.lib",
              "lib/libmboxhost.so -> libmboxhost.so.{major}", "lib/libmboxhost.so.{major} -> libmboxhost.so.{version}",
              "lib/libmboxhost.so.{version}", "lib/pkgconfig/mboxhost.pc",
              "share/doc/mboxfilter/examples/list_and_extract.c", "share/doc/mboxfilter/libmboxhost.md",
              "lib/python3/dist-packages/mboxfilter/__init__.py", "lib/python3/dist-packages/mboxfilter/_library.py",
              "lib/python3/dist-packages/mboxfilter/_location.py", "lib/python3/dist-packages/mboxfilter/_mailbox.py",
              "lib/python3/dist-packages/mboxfilter/py.typed"}

# DLLs every Windows has; anything else (a MinGW runtime, zlib1.dll) would
# have to ship beside the programs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "advapi32.dll", "ntdll.dll"}

# The sample listed by the guide's minimal host: number, offset, date,
# sender, subject.  Japanese text arrives as Shift_JIS units, which that
# host shows as U+FFFD.
R = "\ufffd"
MINIMAL_HOST_LISTING = [
    "0\t48\tMon, 1 Jan 2024 00:00:00 +0000\tAlice Example <alice@example.org>\tGr\u00fc\u00dfe aus K\u00f6ln \u2014 Sommerfest 2024",
    "1\t533\tTue, 2 Jan 2024 09:30:00 +0100\tRen\u00e9e Fran\u00e7ois <renee@example.org>\tMinutes of the Tuesday meeting",
    "2\t957\tWed, 3 Jan 2024 12:00:00 +0900\t" + R * 2 + " " + R * 2 + " <taro@example.jp>\tRe: " + R * 10,
    "3\t1407\tThu, 4 Jan 2024 18:45:00 -0500\tBob Builder <bob@example.net>\tRe: Sommerfest",
    "4\t1732\tFri, 5 Jan 2024 07:15:00 +0000\tMail Delivery System <MAILER-DAEMON@example.org>\tNone",
]
SAMPLE_OFFSETS = [48, 533, 957, 1407, 1732]


class Failure(Exception):
    pass


def run(args, cmd, cwd=None, env=None, program=False, check=True):
    """Runs a command (a Windows program through the runner), returns stdout."""
    if program and args.runner:
        cmd = [args.runner] + cmd
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if check and p.returncode != 0:
        raise Failure("%s exited with %d\n--- stdout\n%s\n--- stderr\n%s" % (
            " ".join(cmd), p.returncode, p.stdout.decode(errors="replace")[-4000:],
            p.stderr.decode(errors="replace")[-4000:]))
    return p.stdout


def expected_files(args):
    text = NATIVE_FILES if args.system == "native" else WIN32_FILES
    major = args.version.split(".")[0]
    entries = set()
    for line in text.split("\n"):
        line = line.strip()
        if line:
            entries.add(line.format(version=args.version, major=major, config=args.config.lower()))
    if not args.with_host:
        entries -= {e.format(version=args.version, major=major) for e in HOST_FILES}
    return entries


def tree_files(root):
    """Files and links under root as 'path' or 'path -> target'."""
    entries = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            entries.add(rel + " -> " + os.readlink(full) if os.path.islink(full) else rel)
    return entries


def compare_lists(what, found, wanted):
    if found == wanted:
        return
    lines = ["%s differs from the documented list:" % what]
    lines += ["  unexpected: " + e for e in sorted(found - wanted)]
    lines += ["  missing:    " + e for e in sorted(wanted - found)]
    raise Failure("\n".join(lines))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def sample_copy(args, folder):
    """A copy of the sample mailbox: tests read copies, never the tree's files."""
    target = os.path.join(folder, "sample.mbox")
    shutil.copyfile(os.path.join(args.source, "samples", "sample.mbox"), target)
    return target


def clean_env():
    """The environment without any library search path of its own."""
    env = dict(os.environ)
    for name in ("LD_LIBRARY_PATH", "LD_PRELOAD", "WINEPATH"):
        env.pop(name, None)
    return env


def filter_path(args, prefix):
    if args.system == "win32":
        return os.path.join(prefix, "bin", "mboxfilter.dll")
    return os.path.join(prefix, "lib", "libmboxfilter.so")


def exe(args, path):
    return path + ".exe" if args.system == "win32" else path


# ---- checks shared by the ways of building a host -------------------------------

def check_minimal_host(args, program, library, folder):
    """The minimal host lists the sample and extracts message 2 exactly."""
    mailbox = sample_copy(args, folder)
    listing = run(args, [program, library, mailbox], env=clean_env(), program=True).decode("utf-8")
    lines = listing.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if lines != MINIMAL_HOST_LISTING:
        raise Failure("minimal_host listed:\n%s\nexpected:\n%s" % (listing, "\n".join(MINIMAL_HOST_LISTING)))

    out = os.path.join(folder, "message2.eml")
    run(args, [program, library, mailbox, "2", out], env=clean_env(), program=True)
    with open(mailbox, "rb") as f:
        data = f.read()
    with open(out, "rb") as f:
        got = f.read()
    # Message 2 runs from its start offset to the blank line before the next
    # separator line; it has no quoted "From " line, so its bytes are the
    # mailbox's own.
    start, next_start = SAMPLE_OFFSETS[2], SAMPLE_OFFSETS[3]
    separator = data.rfind(b"From ", start, next_start)
    wanted = data[start:separator]
    for ending in (b"\r\n", b"\n"):
        if wanted.endswith(ending + ending):
            wanted = wanted[: -len(ending)]
            break
    if got != wanted:
        raise Failure("minimal_host extracted %d bytes, expected the %d bytes of message 2" % (len(got), len(wanted)))

    # A message the index does not hold is refused and leaves no file.
    missing = os.path.join(folder, "missing.eml")
    p = subprocess.run(([args.runner] if args.runner else []) + [program, library, mailbox, "5", missing],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=clean_env())
    if p.returncode == 0 or os.path.exists(missing) or b"no message 5" not in p.stderr:
        raise Failure("minimal_host did not refuse message 5 (status %d, %s)" % (p.returncode, p.stderr))


def check_libmboxhost_example(args, program, folder):
    """The libmboxhost example lists the sample with dates and copies message 2 exactly."""
    mailbox = sample_copy(args, folder)
    out = os.path.join(folder, "example-message2.eml")
    listing = run(args, [program, mailbox, "2", out], env=clean_env(), program=True).decode("utf-8")
    lines = listing.replace("\r\n", "\n").rstrip("\n").split("\n")
    first = "0\t2024-01-01T00:00:00Z\tAlice Example <alice@example.org>\tGr\u00fc\u00dfe aus K\u00f6ln \u2014 Sommerfest 2024"
    if len(lines) != 5 or lines[0] != first or not lines[4].startswith("4\t2024-01-05T07:15:00Z\t"):
        raise Failure("list_and_extract listed:\n" + listing)
    with open(mailbox, "rb") as f:
        data = f.read()
    with open(out, "rb") as f:
        got = f.read()
    start, next_start = SAMPLE_OFFSETS[2], SAMPLE_OFFSETS[3]
    wanted = data[start:data.rfind(b"From ", start, next_start)]
    for ending in (b"\r\n", b"\n"):
        if wanted.endswith(ending + ending):
            wanted = wanted[: -len(ending)]
            break
    if got != wanted:
        raise Failure("list_and_extract copied %d bytes, expected the %d bytes of message 2" % (len(got), len(wanted)))


def check_linked_host(args, program, env=None):
    out = run(args, [program, args.version], env=env or clean_env(), program=True).decode()
    if "mboxfilter " + args.version not in out:
        raise Failure("linked_host said: " + out)


def configure_and_build(args, source, build, defines):
    cmd = [args.cmake, "-S", source, "-B", build, "-G", args.generator, "-DCMAKE_BUILD_TYPE=Release"]
    if args.toolchain:
        cmd.append("-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain)
    cmd += ["-D%s=%s" % kv for kv in defines.items()]
    run(args, cmd)
    run(args, [args.cmake, "--build", build, "-j4"])


# ---- the tests ------------------------------------------------------------------

def test_install(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    run(args, [args.cmake, "--install", args.build, "--prefix", args.prefix, "--config", args.config])
    compare_lists("the installed tree", tree_files(args.prefix), expected_files(args))


def test_find_package(args):
    work = fresh(os.path.join(args.work, "find_package"))
    build = os.path.join(work, "build")
    configure_and_build(args, os.path.join(args.source, "tests", "package", "consumer"), build, {
        "MBOX_CONSUME": "package",
        "CMAKE_PREFIX_PATH": args.prefix,
        "MINIMAL_HOST_SOURCE": os.path.join(args.prefix, doc_dir(args), "examples", "minimal_host.c"),
        "MBOXHOST_EXAMPLE_SOURCE": os.path.join(args.prefix, doc_dir(args), "examples", "list_and_extract.c")
        if args.with_host else "",
    })
    check_minimal_host(args, exe(args, os.path.join(build, "minimal_host")), filter_path(args, args.prefix), work)
    check_linked_host(args, exe(args, os.path.join(build, "linked_host")))
    if args.with_host:
        check_libmboxhost_example(args, exe(args, os.path.join(build, "list_and_extract")), work)


def doc_dir(args):
    return "doc" if args.system == "win32" else os.path.join("share", "doc", "mboxfilter")


def test_pkg_config(args):
    work = fresh(os.path.join(args.work, "pkg_config"))
    pkg_config = shutil.which("pkg-config") or shutil.which("pkgconf")
    if pkg_config is None:
        print("pkg-config is not installed (scripts/setup.sh installs pkgconf)")
        return 77
    env = clean_env()
    env["PKG_CONFIG_PATH"] = os.path.join(args.prefix, "lib", "pkgconfig")
    version = run(args, [pkg_config, "--modversion", "mboxfilter"], env=env).decode().strip()
    if version != args.version:
        raise Failure("pkg-config gives version %s, not %s" % (version, args.version))
    cflags = run(args, [pkg_config, "--cflags", "mboxfilter"], env=env).decode().split()
    libs = run(args, [pkg_config, "--libs", "mboxfilter"], env=env).decode().split()
    libdir = run(args, [pkg_config, "--variable=libdir", "mboxfilter"], env=env).decode().strip()
    cc = os.environ.get("CC", "cc")
    minimal = os.path.join(work, "minimal_host")
    run(args, [cc, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"] + cflags + [
        os.path.join(args.prefix, doc_dir(args), "examples", "minimal_host.c"), "-o", minimal, "-ldl"])
    linked = os.path.join(work, "linked_host")
    # A host that links the filter says where to find it at run time.
    run(args, [cc, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"] + cflags + [
        os.path.join(args.source, "tests", "package", "consumer", "linked_host.c"), "-o", linked] + libs +
        ["-Wl,-rpath," + libdir])
    check_minimal_host(args, minimal, filter_path(args, args.prefix), work)
    check_linked_host(args, linked, env=clean_env())
    if args.with_host:
        # libmboxhost's example with pkg-config's mboxhost flags.
        hflags = run(args, [pkg_config, "--cflags", "mboxhost"], env=env).decode().split()
        hlibs = run(args, [pkg_config, "--libs", "mboxhost"], env=env).decode().split()
        example = os.path.join(work, "list_and_extract")
        run(args, [cc, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"] + hflags + [
            os.path.join(args.prefix, doc_dir(args), "examples", "list_and_extract.c"), "-o", example] + hlibs +
            ["-Wl,-rpath," + libdir])
        check_libmboxhost_example(args, example, work)


def test_subdirectory(args):
    work = fresh(os.path.join(args.work, "subdirectory"))
    build = os.path.join(work, "build")
    configure_and_build(args, os.path.join(args.source, "tests", "package", "consumer"), build, {
        "MBOX_CONSUME": "subdirectory",
        "MBOXFILTER_SOURCE_DIR": args.source,
        "MINIMAL_HOST_SOURCE": os.path.join(args.source, "examples", "minimal_host.c"),
    })
    # The libraries land in the subproject's own output folder.
    library = os.path.join(build, "mboxfilter", "bin", "libmboxfilter.so")
    if not os.path.exists(library):
        raise Failure("the subdirectory build made no %s" % library)
    check_minimal_host(args, os.path.join(build, "minimal_host"), library, work)
    check_linked_host(args, os.path.join(build, "linked_host"))


def pe_imports(args, path):
    dump = run(args, [args.objdump, "-p", path]).decode(errors="replace")
    return {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if line.strip().startswith("DLL Name:")}


def check_glibc_versions(args, top, binaries):
    """No ELF file of the archive needs a glibc newer than OLDEST_GLIBC."""
    newest = {}
    for rel in binaries:
        dump = run(args, [args.objdump, "-T", os.path.join(top, rel)]).decode(errors="replace")
        for major, minor in re.findall(r"\bGLIBC_(\d+)\.(\d+)", dump):
            newest[rel] = max(newest.get(rel, (0, 0)), (int(major), int(minor)))
    if not newest:
        raise Failure("objdump -T showed no GLIBC_ symbol versions in %s" % ", ".join(binaries))
    late = {rel: v for rel, v in newest.items() if v > OLDEST_GLIBC}
    if late:
        raise Failure("the archive needs a glibc newer than %d.%d (the README's figure): %s" % (
            OLDEST_GLIBC + (", ".join("%s needs %d.%d" % ((r,) + v) for r, v in sorted(late.items())),)))


def test_archive(args):
    work = fresh(os.path.join(args.work, "archive"))
    generator = "ZIP" if args.system == "win32" else "TGZ"
    name = "mboxfilter-%s-%s" % (args.version, "win32" if args.system == "win32" else "linux-x86_64")
    archive = os.path.join(work, name + (".zip" if generator == "ZIP" else ".tar.gz"))
    run(args, [args.cpack, "-G", generator, "-C", args.config, "--config", os.path.join(args.build, "CPackConfig.cmake"),
               "-B", work])
    if not os.path.exists(archive):
        raise Failure("cpack made no %s (found: %s)" % (archive, ", ".join(sorted(os.listdir(work)))))

    # The archive's own list, as `unzip -l` or `tar tzf` shows it.
    unpacked = fresh(os.path.join(work, "unpacked"))
    found = set()
    if generator == "ZIP":
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                if not info.filename.endswith("/"):
                    found.add(info.filename)
            z.extractall(unpacked)
    else:
        with tarfile.open(archive) as t:
            for m in t.getmembers():
                if m.isdir():
                    continue
                found.add(m.name + (" -> " + m.linkname if m.issym() else ""))
            t.extractall(unpacked)
    wanted = {name + "/" + e for e in expected_files(args)}
    compare_lists(os.path.basename(archive), found, wanted)

    top = os.path.join(unpacked, name)
    if args.system == "win32":
        for binary in ("bin/mboxfilter.dll", "bin/hostutil.dll", "bin/mboxhost.exe", "bin/mboxhost.dll"):
            # Beside the system's, only the archive's own DLLs: the filter
            # loads hostutil.dll, the program links mboxhost.dll.
            allowed = SYSTEM_DLLS | ({"hostutil.dll"} if binary == "bin/mboxfilter.dll" else
                                     {"mboxhost.dll"} if binary == "bin/mboxhost.exe" else set())
            extra = {d for d in pe_imports(args, os.path.join(top, binary))
                     if d not in allowed and not d.startswith("api-ms-win-")}
            if extra:
                raise Failure("%s needs %s, which the archive does not ship" % (binary, ", ".join(sorted(extra))))

    else:
        check_glibc_versions(args, top, sorted(e for e in expected_files(args)
                                                if e.startswith("bin/") or ".so" in e and " -> " not in e))

    # Run from the unpacked tree, from another folder, with no library path.
    host = exe(args, os.path.join(top, "bin", "mboxhost"))
    info = run(args, [host, "info"], cwd=work, env=clean_env(), program=True).decode(errors="replace")
    filter_line = next((l for l in info.splitlines() if l.startswith("filter")), "")
    if name not in filter_line:
        raise Failure("mboxhost info loaded the filter from elsewhere:\n" + info)
    if "1817" not in info:
        raise Failure("mboxhost info did not show the file type 1817:\n" + info)
    if args.system == "native":
        check_hostutil_line(info, os.path.join(top, "lib", "mboxfilter", "libhostutil.so"))
    version = run(args, [host, "--version"], cwd=work, env=clean_env(), program=True).decode().strip()
    if version != "mboxhost " + args.version:
        raise Failure("mboxhost --version said '%s', not 'mboxhost %s'" % (version, args.version))
    mailbox = sample_copy(args, work)
    listing = run(args, [host, "list", mailbox], cwd=work, env=clean_env(), program=True)
    with open(os.path.join(args.source, "host", "tests", "expected", "sample.tsv"), "rb") as f:
        expected = f.read()
    if listing.replace(b"\r\n", b"\n") != expected:
        raise Failure("the unpacked mboxhost listed:\n%s\nexpected:\n%s" % (listing.decode(errors="replace"),
                                                                           expected.decode(errors="replace")))


def dpkg_status(package):
    p = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", package],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.stdout.decode().strip() if p.returncode == 0 else ""


def deb_contents(args, deb):
    """The package's files and links as 'path' or 'path -> target', without './'."""
    data = run(args, ["dpkg-deb", "--fsys-tarfile", deb])
    entries = set()
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        for m in t.getmembers():
            if m.isdir():
                continue
            name = m.name[2:] if m.name.startswith("./") else m.name
            entries.add(name + (" -> " + m.linkname if m.issym() else ""))
    return entries


def check_hostutil_line(info, wanted):
    """mboxhost info names the host utility library that the filter binds to."""
    line = next((l for l in info.splitlines() if l.startswith("hostutil")), "")
    if os.path.normpath(line.split(None, 1)[-1]) != os.path.normpath(wanted):
        raise Failure("mboxhost info shows the host utility library '%s', not %s" % (line, wanted))


def check_installed_host(args, host, work, filter_location):
    """mboxhost as installed: --version, info (the filter it loaded) and list."""
    version = run(args, [host, "--version"], cwd=work, env=clean_env()).decode().strip()
    if version != "mboxhost " + args.version:
        raise Failure("%s --version said '%s', not 'mboxhost %s'" % (host, version, args.version))
    info = run(args, [host, "info"], cwd=work, env=clean_env()).decode(errors="replace")
    filter_line = next((l for l in info.splitlines() if l.startswith("filter")), "")
    if os.path.normpath(filter_line.split(None, 1)[-1]) != filter_location:
        raise Failure("%s info loaded the filter from elsewhere than %s:\n%s" % (host, filter_location, info))
    check_hostutil_line(info, os.path.join(os.path.dirname(filter_location), "mboxfilter", "libhostutil.so"))
    mailbox = sample_copy(args, work)
    listing = run(args, [host, "list", mailbox], cwd=work, env=clean_env())
    with open(os.path.join(args.source, "host", "tests", "expected", "sample.tsv"), "rb") as f:
        expected = f.read()
    if listing != expected:
        raise Failure("the installed mboxhost listed:\n%s\nexpected:\n%s" % (listing.decode(errors="replace"),
                                                                           expected.decode(errors="replace")))


DEB_PACKAGE = "mboxfilter"
# One package name per machine: checkouts that test at the same time take
# turns for the install, run and removal.
DEB_LOCK = os.path.join("/run/lock" if os.path.isdir("/run/lock") else "/tmp", "mboxfilter-deb-test.lock")


def test_deb(args):
    if args.system != "native":
        print("the Debian package is made by the native build only")
        return 77
    if os.geteuid() != 0:
        print("skipped: installing the Debian package with apt-get needs root (run the tests as root)")
        return 77
    for tool in ("apt-get", "dpkg-deb", "dpkg-query", "dpkg-shlibdeps"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed (scripts/setup.sh installs dpkg-dev)" % tool)
            return 77
    work = fresh(os.path.join(args.work, "deb"))
    run(args, [args.cpack, "-G", "DEB", "-C", args.config, "--config", os.path.join(args.build, "CPackConfig.cmake"),
               "-B", work])
    arch = run(args, ["dpkg", "--print-architecture"]).decode().strip()
    deb = os.path.join(work, "%s_%s_%s.deb" % (DEB_PACKAGE, args.version, arch))
    if not os.path.exists(deb):
        raise Failure("cpack made no %s (found: %s)" % (deb, ", ".join(sorted(os.listdir(work)))))

    fields = {}
    for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Section"):
        fields[name] = run(args, ["dpkg-deb", "-f", deb, name]).decode().strip()
    wanted = {"Package": DEB_PACKAGE, "Version": args.version, "Architecture": arch}
    for name, value in wanted.items():
        if fields[name] != value:
            raise Failure("the package's %s is '%s', not '%s'" % (name, fields[name], value))
    if "<" not in fields["Maintainer"] or not fields["Section"]:
        raise Failure("the package has no proper Maintainer or Section: %s" % fields)
    # dpkg-shlibdeps read the dependencies from the programs and libraries.
    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",") if d.strip()}
    if not {"libc6", "libstdc++6"} <= depends:
        raise Failure("the package's Depends lacks the C and C++ runtimes: '%s'" % fields["Depends"])
    contents = deb_contents(args, deb)
    compare_lists(os.path.basename(deb), contents, {"usr/" + e for e in expected_files(args)})

    with open(DEB_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        before = dpkg_status(DEB_PACKAGE)
        if before not in ("", "not-installed", "config-files"):
            print("skipped: %s is already installed on this machine (%s); the test would replace it "
                  "(apt-get purge %s to let it run)" % (DEB_PACKAGE, before, DEB_PACKAGE))
            return 77
        env = dict(clean_env(), DEBIAN_FRONTEND="noninteractive")
        apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", "--no-install-recommends"]
        try:
            run(args, apt + ["install", deb], env=env)
            if dpkg_status(DEB_PACKAGE) != "installed":
                raise Failure("apt-get install left %s as '%s'" % (DEB_PACKAGE, dpkg_status(DEB_PACKAGE)))
            for entry in contents:
                path = "/" + entry.split(" -> ")[0]
                if not os.path.lexists(path):
                    raise Failure("the installed package lacks %s" % path)
            check_installed_host(args, "/usr/bin/mboxhost", work, "/usr/lib/libmboxfilter.so")
            if args.with_host:
                # Debian's python3 finds the package in /usr/lib/python3/dist-packages and
                # the library through it (-B: no byte code left behind after the purge).
                out = run(args, ["/usr/bin/python3", "-B", "-c",
                                 "import sys, mboxfilter; b = mboxfilter.Mailbox(sys.argv[1]); "
                                 "print(len(b), mboxfilter.library_path())", sample_copy(args, work)],
                          cwd=work, env=clean_env()).decode().split()
                if len(out) != 2 or out[0] != "5" or os.path.normpath(out[1]) != "/usr/lib/libmboxhost.so.1":
                    raise Failure("the installed Python package listed: %s" % out)
        finally:
            run(args, apt + ["purge", DEB_PACKAGE], env=env, check=False)
        status = dpkg_status(DEB_PACKAGE)
        if status not in ("", "not-installed"):
            raise Failure("apt-get purge left %s as '%s'" % (DEB_PACKAGE, status))
        left = sorted("/" + e.split(" -> ")[0] for e in contents if os.path.lexists("/" + e.split(" -> ")[0]))
        left += [d for d in ("/usr/include/mboxfilter", "/usr/lib/mboxfilter", "/usr/lib/cmake/mboxfilter",
                             "/usr/share/doc/mboxfilter", "/usr/lib/python3/dist-packages/mboxfilter")
                 if os.path.lexists(d)]
        if left:
            raise Failure("removing the package left: " + ", ".join(left))


TESTS = {
    "install": test_install,
    "find_package": test_find_package,
    "pkg_config": test_pkg_config,
    "subdirectory": test_subdirectory,
    "archive": test_archive,
    "deb": test_deb,
}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--system", choices=("native", "win32"), required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--generator", default="Ninja")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--cpack", default="cpack")
    p.add_argument("--toolchain")
    p.add_argument("--runner")
    p.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    p.add_argument("--with-host", action="store_true")
    p.add_argument("test", choices=sorted(TESTS))
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    try:
        return TESTS[args.test](args) or 0
    except Failure as e:
        print("FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
