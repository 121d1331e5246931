"""Checks that every program a release ships is, byte for byte, one that a workflow built and tested.

    ships_tested_programs.py --records DIR RELEASE

DIR holds the records of the builds the workflows made (cmake/record.cmake;
the presets put every preset's in build/records). A program of such a
build counts as tested where the build's last ctest run (its JUnit file,
junit.xml in the build's directory: tests/results.py) ran every test the
record lists of it, and each passed. Each package of RELEASE is
unpacked as its own tools unpack it, its program is taken from where the
package installs it (this test writes down where), and its SHA-256 must
be that of a tested program. A Windows program that is
Authenticode-signed is seen through its signature: what osslsigncode
remove-signature gives back, the program the build made. Every package
must hold one, and the release must hold a package of every platform's
tested build.

So that it is known to fail: first, a release of one tarball like the
release's, whose program differs from a tested one by one byte, must be
refused.
"""

import glob
import hashlib
import io
import json
import os
import re
import tarfile
import tempfile
import zipfile

import results
from pe import Image, NotPE
from support import command_line, extract, fail, run, skip

# Where each kind of package holds its program, by the package's name.
PROGRAMS = [
    (r"\.deb$", "usr/bin/multiply"),
    (r"\.rpm$", "usr/bin/multiply"),
    (r"-Linux-[^/]+\.tar\.gz$", "*/bin/multiply"),
    (r"-win(32|64)\.zip$", "*/multiply.exe"),
    (r"\.msi$", "**/multiply.exe"),
]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def program_of(package, pattern, scratch):
    """The bytes of the program the package holds, unpacked as its tools
    unpack it: dpkg-deb, bsdtar (which reads an RPM's payload), msiextract
    and Python's own tarfile and zipfile."""
    where = os.path.join(scratch, os.path.basename(package))
    os.makedirs(where)
    if package.endswith(".deb"):
        run(["dpkg-deb", "-x", package, where], "dpkg-deb -x")
    elif package.endswith(".rpm"):
        run(["bsdtar", "-xf", package, "-C", where], "bsdtar -x")
    elif package.endswith(".msi"):
        run(["msiextract", "-C", where, package], "msiextract")
    elif package.endswith(".tar.gz"):
        with tarfile.open(package) as archive:
            extract(archive, where)
    else:
        with zipfile.ZipFile(package) as archive:
            archive.extractall(where)
    found = glob.glob(os.path.join(where, pattern), recursive=True)
    if len(found) != 1:
        fail(f"{os.path.basename(package)} holds {len(found)} programs at {pattern}, not one")
    with open(found[0], "rb") as f:
        return f.read()


def signed(data):
    """Whether a PE image has an Authenticode signature."""
    try:
        return Image(data).signed
    except NotPE:
        return False


def unsigned(data, scratch):
    """The program without its Authenticode signature, where it has one."""
    if not signed(data):
        return data
    path = os.path.join(scratch, "signed.exe")
    with open(path, "wb") as f:
        f.write(data)
    run(["osslsigncode", "remove-signature", "-in", path, "-out", path + ".unsigned"], "osslsigncode remove-signature")
    with open(path + ".unsigned", "rb") as f:
        data = f.read()
    os.remove(path)
    os.remove(path + ".unsigned")
    return data


def tested_programs(records):
    """The programs the workflows tested, by SHA-256: (build, program) each."""
    tested = {}
    for path in sorted(glob.glob(os.path.join(records, "*.json"))):
        with open(path) as f:
            record = json.load(f)
        junit = os.path.join(record["build"], results.JUNIT)
        passed = set(results.named(results.read(junit), "passed")) if os.path.exists(junit) else set()
        name = os.path.basename(path).removesuffix(".json")
        for program, made in record["programs"].items():
            if not made["tests"] or not os.path.exists(made["file"]):
                continue
            untested = sorted(set(made["tests"]) - passed)
            if untested:
                print(f"{name}: {program} is not tested: its last run did not pass {', '.join(untested[:5])}"
                      + (" and more" if len(untested) > 5 else ""))
                continue
            with open(made["file"], "rb") as f:
                tested.setdefault(digest(f.read()), []).append((name, program, record["platform"]["name"]))
    return tested


def untested(release, tested, scratch):
    """The packages of the release whose program is none of the tested ones,
    and the platforms of those that are."""
    refused, shipped = [], set()
    for name in sorted(os.listdir(release)):
        pattern = next((where for kind, where in PROGRAMS if re.search(kind, name)), None)
        if pattern is None:
            continue
        packed = program_of(os.path.join(release, name), pattern, scratch)
        data = unsigned(packed, scratch)
        builds = tested.get(digest(data))
        if not builds:
            refused.append(f"{name} holds a program that no workflow tested (SHA-256 {digest(data)})")
            continue
        shipped.update(platform for _, _, platform in builds)
        print(f"ok  {name}: its program is {builds[0][1]}, tested by the workflow {builds[0][0]}, byte for byte"
              + (" but for its Authenticode signature" if packed != data else ""))
    return refused, shipped


def one_byte_off(release, into):
    """A release of one tarball like the release's first, its program's
    last byte changed."""
    name = next(n for n in sorted(os.listdir(release)) if re.search(PROGRAMS[2][0], n))
    os.makedirs(into)
    with tarfile.open(os.path.join(release, name)) as original, \
            tarfile.open(os.path.join(into, name), "w:gz") as changed:
        for member in original:
            data = original.extractfile(member).read() if member.isfile() else None
            if data is not None and member.name.endswith("/bin/multiply"):
                data = data[:-1] + bytes([data[-1] ^ 1])
            changed.addfile(member, io.BytesIO(data) if data is not None else None)
    return into


def main():
    args = command_line(__doc__, "--records", "release")
    if not (tested := tested_programs(args.records)):
        skip(f"{args.records} holds the record of no build whose tests passed: run the platforms' workflows first")
    platforms = {platform for builds in tested.values() for _, _, platform in builds if platform}
    with tempfile.TemporaryDirectory() as scratch:
        refused, _ = untested(one_byte_off(args.release, os.path.join(scratch, "changed")), tested,
                              os.path.join(scratch, "of-the-changed"))
        if not refused:
            fail("a release whose program differs from a tested one by one byte passed")
        print(f"ok  refused, as it must be: {refused[0]}")
        refused, shipped = untested(args.release, tested, scratch)
    if refused:
        fail("\n".join(refused))
    if not shipped or platforms - shipped:
        fail(f"the release holds no program of the tested platforms {sorted(platforms - shipped)}")
    print(f"every program the release ships is one the workflows tested, on {len(shipped)} platforms")


if __name__ == "__main__":
    main()
