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

A package is taken from the first place that gives it as the lock says
(places): with no network at all, from the mirror that sysroot.py inputs
writes alone, make makes every sysroot and tree, the same files as those
made from the archive; then from its download cache alone. A lock naming
a version the archive does not hold (of a package the test builds) is
made from a stand-in for snapshot.debian.org on 127.0.0.1, laid out as
the real one, which first asks it to wait (Retry-After); a file of
another hash, in the cache, a mirror or the stand-in, is refused and not
cached, and the next place is asked. With the stand-in down and no
mirror, make stops, naming that package once and every place it asked.
"""

import glob
import http.server
import json
import os
import re
import shutil
import subprocess
import threading
import time

from support import command_line, fail_if, fresh_directory, sha256, write_script

# Where no stand-in is meant to answer: a make never reaches out to
# snapshot.debian.org from the tests.
NOWHERE = "http://127.0.0.1:9"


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
                              capture_output=True, text=True, env=dict(os.environ, MULTIPLY_SNAPSHOT_URL=NOWHERE))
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
        # The archive holds the locked version: it was asked, and its file refused.
        if field == "sha256" and "Debian's archive, as apt is configured: gave a file of another SHA-256" \
                not in done.stderr:
            problems.append("with a changed hash in the lock, the archive's file was not asked for and refused")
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
    problems += places(script, work, lock, arch)
    fail_if(problems)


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
    write_script(os.path.join(tools, "osslsigncode"), "#!/bin/sh\necho 'osslsigncode 2.9, using:'\n")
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


class StandIn(http.server.ThreadingHTTPServer):
    """snapshot.debian.org on 127.0.0.1: files, by path, to serve; the
    first request of each path answered 429 with Retry-After: 1. It
    notes the time of each request."""

    def __init__(self, files):
        self.files, self.asked = files, []
        super().__init__(("127.0.0.1", 0), Serve)
        threading.Thread(target=self.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server_address[1]}"


class Serve(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.asked.append((self.path, time.monotonic()))
        body = self.server.files.get(self.path)
        if body is None:
            self.send_error(404)
        elif [path for path, _ in self.server.asked].count(self.path) == 1:
            self.send_response(429)
            self.send_header("Retry-After", "1")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def package(work, entry, version):
    """A small .deb of entry's name and architecture at another version."""
    tree = os.path.join(work, "package")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "share", "doc", entry["name"]))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {entry['name']}\nVersion: {version}\nArchitecture: {entry['architecture']}\n"
                "Multi-Arch: same\nMaintainer: the tests <tests@invalid>\nDescription: a stand-in\n")
    deb = os.path.join(work, f"{entry['name']}_{version}_{entry['architecture']}.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, deb], capture_output=True, check=True)
    return deb


def differences(one, other):
    """The differences between two trees: paths, kinds, modes, links' targets, files' bytes."""
    def listing(root):
        found = {}
        for directory, subdirectories, files in os.walk(root):
            for name in subdirectories + files:
                path = os.path.join(directory, name)
                mode = os.lstat(path).st_mode
                found[os.path.relpath(path, root)] = (mode, os.readlink(path) if os.path.islink(path)
                                                      else sha256(path) if os.path.isfile(path) else None)
        return found
    mine, theirs = listing(one), listing(other)
    return sorted(path for path in mine.keys() | theirs.keys() if mine.get(path) != theirs.get(path))


def places(script, work, lock, arch):
    """The places a package is taken from, in order, each checked."""
    problems = []
    without_network = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--user", "--net"]

    def make(what, *arguments, cache, lock_path=None, snapshot=NOWHERE, offline=False):
        command = ["python3", script, "make", "--into", os.path.join(work, what), *arguments]
        if lock_path:
            command[3:3] = ["--lock", lock_path]
        done = subprocess.run([*(without_network if offline else []), *command], capture_output=True, text=True,
                              env=dict(os.environ, XDG_CACHE_HOME=cache, MULTIPLY_SNAPSHOT_URL=snapshot))
        print(f"{what}: exit status {done.returncode}: {done.stderr.strip()[-600:]}")
        return done

    mirror = os.path.join(work, "inputs")
    done = subprocess.run(["python3", script, "inputs", mirror], capture_output=True, text=True)
    print(done.stdout.strip())
    if done.returncode != 0:
        return [f"sysroot.py inputs failed: {done.stderr}"]

    # With no network at all, from the mirror alone: every root, the same
    # files as those made from the archive (by .ci/run, or a user).
    made = {line.split("=", 1)[0]: line.split("=", 1)[1] for line in subprocess.run(
        ["cmake", "-DLIST=sysroots", "-P", os.path.join(os.path.dirname(script), "..", "list-platforms.cmake")],
        capture_output=True, text=True, check=True).stdout.split()}
    offline_cache = os.path.join(work, "offline-cache")
    done = make("from-mirror", "--mirror", mirror, cache=offline_cache, offline=True)
    if done.returncode != 0:
        problems.append("with no network, make did not make the roots from the mirror alone")
    else:
        for name in sorted(os.listdir(os.path.join(work, "from-mirror"))):
            root = os.path.join(work, "from-mirror", name)
            if name.startswith(".") or not os.path.islink(root):
                continue
            reference = os.path.join(os.path.dirname(next(iter(made.values()))), name)
            differ = differences(root, reference) if os.path.isdir(reference) else ["(no such root made)"]
            if differ:
                problems.append(f"{root}, made from the mirror, differs from {reference}: {differ[:5]}")
        # And again, the cache alone: no network, no mirror.
        done = make("from-cache", arch, "riscv64", cache=offline_cache, offline=True)
        if done.returncode != 0:
            problems.append("with no network and no mirror, make did not make the roots from its cache")

    # A version the archive does not hold, of a package the test builds:
    # from the stand-in alone, after a cache and a mirror that hold
    # another file under its hash.
    entry = next(e for e in lock["sysroots"] if e["name"] == "linux-libc-dev" and arch in e["sysroots"])
    version = "6.1.1-0+stand.in"
    deb = package(work, entry, version)
    changed = json.loads(json.dumps(lock))
    moved = next(e for e in changed["sysroots"] if e == entry)
    moved.update(version=version, sha256=sha256(deb), size=os.path.getsize(deb),
                 filename=f"pool/main/l/linux/{os.path.basename(deb)}")
    lock_path = os.path.join(work, "moved.json")
    with open(lock_path, "w") as f:
        json.dump(changed, f)
    when = changed["snapshots"][moved["suite"]][moved["archive"]]
    served = f"/archive/{moved['archive']}/{when}/{moved['filename']}"
    cache = os.path.join(work, "cache")
    wrong = b"not the package\n"
    for place in (os.path.join(cache, "multiply", "debs"), os.path.join(work, "wrong-mirror")):
        os.makedirs(os.path.join(place, "sha256"))
        with open(os.path.join(place, "sha256", moved["sha256"]), "wb") as f:
            f.write(wrong)
    with open(deb, "rb") as f:
        stand_in = StandIn({served: f.read()})
    try:
        done = make("from-snapshot", arch, "--mirror", os.path.join(work, "wrong-mirror"), "--mirror", mirror,
                    cache=cache, lock_path=lock_path, snapshot=stand_in.url)
    finally:
        stand_in.shutdown()
    asked = [moment for path, moment in stand_in.asked if path == served]
    status = subprocess.run(["dpkg-query", f"--admindir={os.path.join(work, 'from-snapshot', arch, 'var/lib/dpkg')}",
                             "-W", "-f=${Version}", f"{entry['name']}:{entry['architecture']}"],
                            capture_output=True, text=True).stdout
    cached = os.path.join(cache, "multiply", "debs", "sha256")
    print(f"the stand-in was asked {len(asked)} times for {served}; the sysroot's {entry['name']} is {status}")
    if done.returncode != 0 or status != version:
        problems.append(f"make did not take {entry['name']} {version} from the stand-in for snapshot.debian.org, "
                        "after a cache and a mirror that held another file under its hash")
    if len(asked) != 2 or asked[1] - asked[0] < 1:
        problems.append(f"the stand-in answered 429 with Retry-After: 1, and make asked again "
                        f"{'after ' + format(asked[1] - asked[0], '.2f') + ' s' if len(asked) > 1 else 'never'}")
    if any(sha256(os.path.join(cached, name)) != name for name in os.listdir(cached)):
        problems.append(f"{cached} keeps a file that is not of its SHA-256")
    # A file of another hash from the stand-in is refused and not cached;
    # with the stand-in down and no mirror, make stops, naming that
    # package once and every place it asked.
    for what, stand_in in (("wrong-snapshot", StandIn({served: wrong})), ("no-snapshot", None)):
        cache = os.path.join(work, f"{what}-cache")
        # Everything else from the cache, which a mirror filled.
        for other in lock["sysroots"]:
            if arch in other["sysroots"] and other != entry:
                os.makedirs(os.path.join(cache, "multiply", "debs", "sha256"), exist_ok=True)
                shutil.copyfile(os.path.join(mirror, "sha256", other["sha256"]),
                                os.path.join(cache, "multiply", "debs", "sha256", other["sha256"]))
        url = stand_in.url if stand_in else NOWHERE
        try:
            done = make(what, arch, cache=cache, lock_path=lock_path, snapshot=url)
        finally:
            if stand_in:
                stand_in.shutdown()
        named = f"{entry['name']}:{entry['architecture']}"
        places_named = [os.path.join(cache, "multiply", "debs"), "Debian's archive", url]
        if done.returncode == 0 or done.stderr.count(named) != 1 \
                or not all(place in done.stderr for place in places_named) \
                or os.path.lexists(os.path.join(work, what, arch)) \
                or os.path.exists(os.path.join(cache, "multiply", "debs", "sha256", moved["sha256"])):
            problems.append(f"{what}: make did not stop without a root or a cached file, naming {named} once and "
                            f"each place it asked ({', '.join(places_named)}): {done.stderr}")
    return problems


if __name__ == "__main__":
    main()
