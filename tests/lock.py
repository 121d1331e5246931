"""Checks that the sysroots are made only of what the lock pins.

    lock.py --work DIR SOURCE

SOURCE's cmake/toolchains/sysroot.py makes a sysroot from copies of its
lock, each changed as a move of the archive or a hand's edit would change
it, and must stop, naming the package: a SHA-256 that is not the
package's, and a version the archive does not hold. From the lock as it
is, it must make the sysroot, and record the lock's entries in it. And
its check, which the release runs first, must stop on a compiler
package of another version than the lock's, naming it.
"""

import argparse
import json
import os
import subprocess

from support import fail, fresh_directory


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("source")
    args = parser.parse_args()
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
    if problems:
        fail("\n  ".join(problems))


if __name__ == "__main__":
    main()
