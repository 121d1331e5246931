"""Makes the release twice, as two strangers would, and compares the bytes.

    reproducible.py SOURCE

The source tree (what git tracks, as it is now, and its history) is copied
to two directories of different names and depths, and the release command
runs in each: the first with umask 022, in UTC, taking its time stamps from
the last commit; the second later, with umask 077, in a time zone fourteen
hours ahead and with SOURCE_DATE_EPOCH set to that commit's time. The two
build/release directories must hold the same files, byte for byte, and
SHA256SUMS must verify. Where a file differs, diffoscope says how.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from support import fail


def copy_source(source, target):
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=source, capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        path = os.path.join(source, name)
        if os.path.isfile(path):  # a tracked file may have been deleted
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(target, name))
    shutil.copytree(os.path.join(source, ".git"), os.path.join(target, ".git"), symlinks=True)


def make_release(tree, umask, environment, log):
    env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    env.update(environment)
    with open(log, "wb") as out:
        done = subprocess.run(["cmake", "-P", "cmake/release.cmake"], cwd=tree, env=env, umask=umask,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        with open(log, errors="replace") as f:
            print(f.read()[-6000:])
        fail(f"the release command failed in {tree}")
    return os.path.join(tree, "build", "release")


def main():
    if len(sys.argv) != 2:
        fail("usage: reproducible.py SOURCE")
    source = os.path.abspath(sys.argv[1])
    epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=source,
                           capture_output=True, text=True, check=True).stdout.strip()

    with tempfile.TemporaryDirectory() as scratch:
        first = os.path.join(scratch, "one", "multiply")
        second = os.path.join(scratch, "two", "a", "longer", "path", "multiply-source")
        copy_source(source, first)
        copy_source(source, second)
        print(f"first:  {first}, umask 022, TZ=UTC, time stamps from the last commit")
        a = make_release(first, 0o022, {"TZ": "UTC"}, os.path.join(scratch, "first.log"))
        time.sleep(1.1)  # so that a time stamp from the clock cannot agree by chance
        print(f"second: {second}, umask 077, TZ=Pacific/Kiritimati, SOURCE_DATE_EPOCH={epoch}")
        b = make_release(second, 0o077, {"TZ": "Pacific/Kiritimati", "SOURCE_DATE_EPOCH": epoch},
                         os.path.join(scratch, "second.log"))

        names = sorted(os.listdir(a))
        if names != sorted(os.listdir(b)):
            fail(f"the releases hold different files: {names} and {sorted(os.listdir(b))}")
        if "SHA256SUMS" not in names:
            fail(f"a release holds {names}, and no SHA256SUMS")
        with open(os.path.join(a, "SHA256SUMS")) as f:
            summed = sorted(line.split("  ", 1)[1].rstrip("\n") for line in f)
        if summed != [name for name in names if name != "SHA256SUMS"]:
            fail(f"SHA256SUMS names {summed}, the release holds {names}")

        differ = []
        for name in names:
            with open(os.path.join(a, name), "rb") as f:
                one = f.read()
            with open(os.path.join(b, name), "rb") as f:
                two = f.read()
            same = one == two
            print(f"{'same' if same else 'DIFF'} {hashlib.sha256(one).hexdigest()}  {name}")
            if not same:
                differ.append(name)
        for name in differ:
            report = subprocess.run(["diffoscope", "--no-progress", "--text", "-",
                                     os.path.join(a, name), os.path.join(b, name)],
                                    capture_output=True, text=True, errors="replace")
            print(report.stdout[:20000] + report.stderr[:2000])
        if differ:
            fail(f"{len(differ)} of {len(names)} files differ between the two releases: {', '.join(differ)}")

        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=a, capture_output=True, text=True)
        print(check.stdout, end="")
        if check.returncode != 0:
            fail(f"sha256sum -c SHA256SUMS failed: {check.stderr}")
    print(f"the two releases are identical, {len(names)} files")


if __name__ == "__main__":
    main()
