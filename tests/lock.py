"""Checks that the sysroots are made only of what the lock pins.

    lock.py --work DIR SOURCE

SOURCE's cmake/toolchains/sysroot.py makes a sysroot from copies of its
lock, each changed as a move of the archive or a hand's edit would change
it, and must stop, naming the package: a SHA-256 that is not the
package's, and a version the archive does not hold. From the lock as it
is, it must make the sysroot, and record the lock's entries in it. And
its check, which the release runs first, must stop on a compiler
package of another version than the lock's, naming it, and on a sysroot
that another lock made (its record changed so), naming the sysroot. And
the cache of sysroots holds: a make leaves a sysroot that is the lock's
as it is, and two makes at once leave a good one, never a missing or half
made one (concurrent_makes). The tools the lock pins too: the release,
given an osslsigncode of another version, stops, naming both
(another_osslsigncode).
"""

import glob
import json
import os
import re
import shutil
import subprocess
import time

from support import command_line, fail, fresh_directory


def concurrent_makes(script, into, arch, lock):
    """A make of a sysroot that is the lock's leaves it as it is, and says
    so; two makes at once of one that is not (its record changed, as if of
    another lock) take turns, and leave it whole, the lock's, and the only
    one there, while a build that looks at it the whole time never finds
    it missing or half made."""
    root = os.path.join(into, arch)
    problems = []
    with open(os.path.join(root, "lock.json")) as f:
        recorded = json.load(f)
    wanted = [entry for entry in lock["sysroots"] if arch in entry["sysroots"]]
    with open(os.path.join(root, "lock.json"), "w") as f:
        json.dump(wanted, f)
    before = os.path.realpath(root)
    again = subprocess.run(["python3", script, "make", "--into", into, arch], capture_output=True, text=True)
    if "already what the lock says" not in again.stdout or os.path.realpath(root) != before:
        problems.append(f"make of {root}, which is the lock's, made it again: {again.stdout}{again.stderr}")
    recorded = json.loads(json.dumps(wanted))
    next(e for e in recorded if e["name"] == "libc6")["version"] = "2.36-0+another"
    with open(os.path.join(root, "lock.json"), "w") as f:
        json.dump(recorded, f)

    makes = [subprocess.Popen(["python3", script, "make", "--into", into, arch], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True) for _ in range(2)]
    looks = 0
    while any(make.poll() is None for make in makes):
        whole = os.path.exists(os.path.join(root, "lock.json")) and glob.glob(os.path.join(root, "usr/lib/*/libc.a"))
        if not whole:
            problems.append(f"{root} was missing or half made while two makes ran")
            break
        looks += 1
        time.sleep(0.002)
    said = [make.communicate()[0] for make in makes]
    print(f"two makes at once: exit statuses {[make.returncode for make in makes]}; {looks} looks found it whole")
    kept = [name for name in os.listdir(into) if name.startswith(f".{arch}-")]
    with open(os.path.join(root, "lock.json")) as f:
        made = json.load(f)
    if any(make.returncode for make in makes) or made != wanted or len(kept) != 1 \
            or sum("already what the lock says" in text for text in said) != 1:
        problems.append(f"two makes at once left {root} as {kept}, made from the lock: {made == wanted}; "
                        f"they said:\n" + "\n".join(said))
    return problems


def main():
    args = command_line(__doc__, "--work", "source")
    work = fresh_directory(args.work)
    script = os.path.join(args.source, "cmake", "toolchains", "sysroot.py")
    with open(os.path.join(args.source, "cmake", "toolchains", "packages.lock.json")) as f:
        lock = json.load(f)
    entry = next(entry for entry in lock["sysroots"] if entry["name"] == "libc6")
    arch = entry["architecture"]

    def make(changed, what):
        path = os.path.join(work, f"{what}.json")
        with open(path, "w") as f:
            json.dump(changed, f)
        done = subprocess.run(["python3", script, "make", "--lock", path, "--into", os.path.join(work, what), arch],
                              capture_output=True, text=True)
        print(f"{what}: exit status {done.returncode}: {done.stderr.strip() or done.stdout.strip()}")
        return done

    problems = []
    for what, field, value in (("a changed hash", "sha256", "0" * 64), ("a version not held", "version", "0.0-0")):
        changed = json.loads(json.dumps(lock))
        next(e for e in changed["sysroots"] if e == entry)[field] = value
        done = make(changed, what.replace(" ", "-"))
        if done.returncode == 0 or f"libc6:{arch}" not in done.stderr or "sysroot.py lock" not in done.stderr:
            problems.append(f"with {what} in the lock, the sysroot was made, or the message does not name "
                            f"libc6:{arch} and how to move the lock")
    done = make(lock, "as-locked")
    made = os.path.join(work, "as-locked", arch, "lock.json")
    if done.returncode != 0 or not os.path.exists(made) or entry not in json.load(open(made)):
        problems.append(f"from the lock as it is, no sysroot for {arch} that records it was made")
    else:
        # The same sysroot, as another lock would have made it: the check
        # the release runs first must stop on it, naming it.
        with open(made) as f:
            recorded = json.load(f)
        next(e for e in recorded if e["name"] == "libc6")["version"] = "2.36-0+another"
        with open(made, "w") as f:
            json.dump(recorded, f)
        checked = subprocess.run(["python3", script, "check", "--into", os.path.join(work, "as-locked")],
                                 capture_output=True, text=True)
        root = os.path.join(work, "as-locked", arch)
        print(f"a sysroot of another lock: exit status {checked.returncode}")
        if checked.returncode == 0 or f"{root} was not made from this lock" not in checked.stderr:
            problems.append(f"check accepts {root}, which another lock made")
        cache_problems = concurrent_makes(script, os.path.join(work, "as-locked"), arch, lock)
        problems += cache_problems
    compiler = lock["compilers"][0]
    changed = json.loads(json.dumps(lock))
    changed["compilers"][0]["version"] = "0.0-0"
    path = os.path.join(work, "another-compiler.json")
    with open(path, "w") as f:
        json.dump(changed, f)
    done = subprocess.run(["python3", script, "check", "--lock", path], capture_output=True, text=True)
    print(f"another compiler: exit status {done.returncode}: {done.stderr.strip()[:300]}")
    if done.returncode == 0 or compiler["name"] not in done.stderr:
        problems.append(f"check passes a lock that names {compiler['name']} 0.0-0, or does not name it")
    problems += another_osslsigncode(args.source, work, lock)
    if problems:
        fail("\n  ".join(problems))


def another_osslsigncode(source, work, lock):
    """The release, given signatures to attach and an osslsigncode first on
    PATH that says another version than the lock's, must stop before it
    builds anything, naming both versions. (Of a copy of cmake/, which is
    no checkout, at a SOURCE_DATE_EPOCH given.)"""
    locked = next(tool["version"] for tool in lock["tools"] if tool["name"] == "osslsigncode")
    tree, tools, signatures = (os.path.join(work, name) for name in ("tree", "bin", "signatures"))
    shutil.copytree(os.path.join(source, "cmake"), os.path.join(tree, "cmake"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    os.makedirs(tools)
    os.makedirs(signatures)
    fake = os.path.join(tools, "osslsigncode")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\necho 'osslsigncode 2.9, using:'\n")
    os.chmod(fake, 0o755)
    done = subprocess.run(["cmake", f"-DMULTIPLY_AUTHENTICODE_SIGNATURES={signatures}", "-P",
                           os.path.join(tree, "cmake", "release.cmake")], capture_output=True, text=True,
                          env=dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], SOURCE_DATE_EPOCH="1"))
    said = " ".join(done.stderr.split())
    print(f"an osslsigncode that says 2.9: exit status {done.returncode}: {said[-300:]}")
    stopped = re.search(r"CMake Error at \S*authenticode\.cmake:\d+ \(message\): osslsigncode \(\S+\) is 2\.9, ", said)
    if done.returncode == 0 or not stopped or locked not in said or os.path.exists(os.path.join(tree, "build")):
        return [f"the release, given an osslsigncode that says 2.9, did not stop at its check before building, "
                f"naming 2.9 and the lock's {locked}"]
    return []


if __name__ == "__main__":
    main()
