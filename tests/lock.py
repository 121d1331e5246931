"""Checks that the sysroots are made only of what the lock pins.

    lock.py --work DIR SOURCE

SOURCE's cmake/toolchains/sysroot.py writes the mirror of every locked
package (sysroot.py inputs), from which every make here takes what it
needs, each with a download cache of its own, so that no test leaves a
file in the user's. It makes a sysroot from copies of its lock, each
changed as a move of the archive or a hand's edit would change it, and
must stop, naming the package: a SHA-256 that is not the package's, and
a version the archive does not hold. From the lock as it is, it must make
the sysroot, and record the lock's entries in it. And its check, which
the release runs first, must stop on a compiler package of another
version than the lock's, naming it, and on a sysroot that another lock
made (its record changed so), naming the sysroot. And the cache of
sysroots holds: a make leaves a sysroot that is the lock's as it is, and
two makes at once leave a good one, never a missing or half made one
(concurrent_makes). The tools the lock pins too: the release, given an
osslsigncode of another version, stops, naming both
(another_osslsigncode).

A package is taken from the first place that gives it as the lock says
(places): with no network but loopback, from the mirror alone, make
makes every sysroot and tree, the same files as those made from the
archive; with the network, and apt's tools replaced by stand-ins that
note each call, it asks no other place, and the same from that mirror
served over HTTP on 127.0.0.1 (its first file answered 429 once), which
apt fetches; then it makes them from its download cache alone. A lock naming a version the archive does not hold
(of a package the test builds) is made from a stand-in for
snapshot.debian.org on 127.0.0.1: an apt repository laid out as the real
one, signed by a throwaway key that make is given
(MULTIPLY_SNAPSHOT_KEYRING), which first answers 429 with a Retry-After;
a file of another hash, in the cache, a mirror or the stand-in, is
refused and not cached, and the next place is asked. With no network but
loopback, no mirror and an empty cache, make stops within a minute,
naming each package once, and saying that Debian's archive and snapshot
could not be reached, never that they lack a version.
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
import urllib.parse

from support import command_line, fail_if, fresh_directory, platforms, run, sha256, throwaway_key, write_script

# Where no stand-in is meant to answer: a make never reaches out to
# snapshot.debian.org from the tests.
NOWHERE = "http://127.0.0.1:9"
# With no network but loopback: unshare's new network namespace, with its
# loopback up (a user namespace too, where the test is not root's).
WITHOUT_NETWORK = ["unshare", "--net", "--map-root-user", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"]


class Make:
    """sysroot.py make, run as a test runs it: of the lock at lock_path (or
    the source's), in work/WHAT, with the download cache work/WHAT-cache
    and the mirror (if any), snapshot.debian.org's stand-in at snapshot."""

    def __init__(self, script, work, mirror):
        self.script, self.work, self.mirror = script, work, mirror

    def __call__(self, what, *architectures, lock_path=None, snapshot=NOWHERE, mirrors=None, offline=False,
                 cache=None, env=None, timeout=None):
        mirrors = [self.mirror] if mirrors is None else mirrors
        command = ["python3", self.script, "make", "--into", os.path.join(self.work, what),
                   *(["--lock", lock_path] if lock_path else []),
                   *(part for mirror in mirrors for part in ("--mirror", mirror)), *architectures]
        environment = dict(os.environ, XDG_CACHE_HOME=cache or os.path.join(self.work, f"{what}-cache"),
                           MULTIPLY_SNAPSHOT_URL=snapshot, **(env or {}))
        started = time.monotonic()
        try:
            done = subprocess.run([*(WITHOUT_NETWORK if offline else []), *command], capture_output=True,
                                  text=True, env=environment, timeout=timeout)
        except subprocess.TimeoutExpired:
            done = subprocess.CompletedProcess(command, None, "", f"(no answer within {timeout} s)")
        print(f"{what}: exit status {done.returncode} in {time.monotonic() - started:.0f} s: "
              f"{done.stderr.strip()[-900:] or done.stdout.strip()[-300:]}")
        return done

    def cache_of(self, what):
        return os.path.join(self.work, f"{what}-cache", "multiply", "debs")


def concurrent_makes(make, what, arch, lock):
    """A make of a sysroot that is the lock's leaves it as it is, and says
    so; two makes at once of one that is not (its record changed, as if of
    another lock) take turns, and leave it whole, the lock's, and the only
    one there, while a build that looks at it the whole time never finds
    it missing or half made."""
    into = os.path.join(make.work, what)
    root = os.path.join(into, arch)
    problems = []
    wanted = [entry for entry in lock["sysroots"] if arch in entry["sysroots"]]
    with open(os.path.join(root, "lock.json"), "w") as f:
        json.dump(wanted, f)
    before = os.path.realpath(root)
    again = make(what, arch)
    if "already what the lock says" not in again.stdout or os.path.realpath(root) != before:
        problems.append(f"make of {root}, which is the lock's, made it again: {again.stdout}{again.stderr}")
    recorded = json.loads(json.dumps(wanted))
    next(e for e in recorded if e["name"] == "libc6")["version"] = "2.36-0+another"
    with open(os.path.join(root, "lock.json"), "w") as f:
        json.dump(recorded, f)

    command = ["python3", make.script, "make", "--into", into, "--mirror", make.mirror, arch]
    environment = dict(os.environ, XDG_CACHE_HOME=os.path.join(make.work, "concurrent-cache"))
    makes = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env=environment) for _ in range(2)]
    looks = 0
    while any(process.poll() is None for process in makes):
        whole = os.path.exists(os.path.join(root, "lock.json")) and glob.glob(os.path.join(root, "usr/lib/*/libc.a"))
        if not whole:
            problems.append(f"{root} was missing or half made while two makes ran")
            break
        looks += 1
        time.sleep(0.002)
    said = [process.communicate()[0] for process in makes]
    print(f"two makes at once: exit statuses {[process.returncode for process in makes]}; {looks} looks found it "
          "whole")
    kept = [name for name in os.listdir(into) if name.startswith(f".{arch}-")]
    with open(os.path.join(root, "lock.json")) as f:
        made = json.load(f)
    if any(process.returncode for process in makes) or made != wanted or len(kept) != 1 \
            or sum("already what the lock says" in text for text in said) != 1:
        problems.append(f"two makes at once left {root} as {kept}, made from the lock: {made == wanted}; "
                        f"they said:\n" + "\n".join(said))
    return problems


def written(work, name, lock):
    path = os.path.join(work, f"{name}.json")
    with open(path, "w") as f:
        json.dump(lock, f)
    return path


def main():
    args = command_line(__doc__, "--work", "source")
    work = fresh_directory(args.work)
    script = os.path.join(args.source, "cmake", "toolchains", "sysroot.py")
    with open(platforms.lock(args.source)) as f:
        lock = json.load(f)
    entry = next(entry for entry in lock["sysroots"] if entry["name"] == "libc6")
    arch = entry["architecture"]

    # The mirror every make here takes from: what the user's download
    # cache holds of the lock, and the rest from the archive.
    mirror = os.path.join(work, "inputs")
    print(run(["python3", script, "inputs", mirror], "sysroot.py inputs").stdout.strip())
    make = Make(script, work, mirror)

    problems = []
    for what, field, value in (("a changed hash", "sha256", "0" * 64), ("a version not held", "version", "0.0-0")):
        changed = json.loads(json.dumps(lock))
        next(e for e in changed["sysroots"] if e == entry)[field] = value
        name = what.replace(" ", "-")
        done = make(name, arch, lock_path=written(work, name, changed))
        if done.returncode == 0 or f"libc6:{arch}" not in done.stderr or "sysroot.py lock" not in done.stderr:
            problems.append(f"with {what} in the lock, the sysroot was made, or the message does not name "
                            f"libc6:{arch} and how to move the lock")
        # The archive holds the locked version: it was asked, and its file refused.
        if field == "sha256" and not re.search(r"Debian's archive, as apt is configured: \w+: gave a file of "
                                               r"another SHA-256", done.stderr):
            problems.append("with a changed hash in the lock, the archive's file was not asked for and refused")
    done = make("as-locked", arch)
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
        problems += concurrent_makes(make, "as-locked", arch, lock)
    compiler = lock["compilers"][0]
    changed = json.loads(json.dumps(lock))
    changed["compilers"][0]["version"] = "0.0-0"
    done = subprocess.run(["python3", script, "check", "--lock", written(work, "another-compiler", changed)],
                          capture_output=True, text=True)
    print(f"another compiler: exit status {done.returncode}: {done.stderr.strip()[:300]}")
    if done.returncode == 0 or compiler["name"] not in done.stderr:
        problems.append(f"check passes a lock that names {compiler['name']} 0.0-0, or does not name it")
    problems += another_osslsigncode(args.source, work, lock)
    problems += places(make, lock, arch)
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
    stopped = re.search(r"CMake Error at \S*authenticode\.cmake:\d+ \(message\): sysroot\.py: osslsigncode \(\S+\) is 2\.9, ", said)
    if done.returncode == 0 or not stopped or locked not in said or os.path.exists(os.path.join(tree, "build")):
        return [f"the release, given an osslsigncode that says 2.9, did not stop at its check before building, "
                f"naming 2.9 and the lock's {locked}"]
    return []


class StandIn(http.server.ThreadingHTTPServer):
    """snapshot.debian.org on 127.0.0.1: the files of a directory, by
    path; the first request of the path once answered 429, with a
    Retry-After and a page that says so, as a server that limits its rate
    answers (apt takes such an answer, with a page, for one to ask again).
    It notes the time of each request."""

    def __init__(self, directory, once=None):
        self.directory, self.once, self.asked = directory, once, []
        super().__init__(("127.0.0.1", 0), Serve)
        threading.Thread(target=self.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server_address[1]}"


class Serve(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        asked = urllib.parse.unquote(self.path)
        self.server.asked.append((asked, time.monotonic()))
        path = os.path.join(self.server.directory, asked.lstrip("/"))
        if asked == self.server.once and [seen for seen, _ in self.server.asked].count(asked) == 1:
            self.answer(429, b"Too many requests: wait a second\n", {"Retry-After": "1"})
        elif ".." in asked.split("/") or not os.path.isfile(path):
            self.answer(404, b"Not found\n")
        else:
            with open(path, "rb") as f:
                self.answer(200, f.read())

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in dict(headers).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def snapshot_of(work, name, entry, deb, time_of_archive):
    """A stand-in's tree: the archive of entry (its suite's security
    archive, as a package of linux-libc-dev stands in) at that time, an
    apt repository of deb alone, written by apt-ftparchive and signed
    with a throwaway key: (the tree, the key's keyring)."""
    tree = os.path.join(work, name)
    archive = os.path.join(tree, "archive", entry["archive"], time_of_archive)
    suite = f"{entry['suite']}-security" if entry["archive"] == "debian-security" else entry["suite"]
    pool = os.path.join(archive, os.path.dirname(entry["filename"]))
    index = os.path.join(archive, "dists", suite, "main", f"binary-{entry['architecture']}")
    os.makedirs(pool)
    os.makedirs(index)
    shutil.copy(deb, os.path.join(archive, entry["filename"]))
    with open(os.path.join(index, "Packages"), "w") as f:
        f.write(run(["apt-ftparchive", "packages", "pool"], "apt-ftparchive packages", cwd=archive).stdout)
    with open(os.path.join(archive, "dists", suite, "Release"), "w") as f:
        f.write(run(["apt-ftparchive", "-o", f"APT::FTPArchive::Release::Suite={suite}",
                     "-o", f"APT::FTPArchive::Release::Codename={suite}", "-o", "APT::FTPArchive::Release::Components=main",
                     "-o", f"APT::FTPArchive::Release::Architectures={entry['architecture']}", "release", "."],
                    "apt-ftparchive release", cwd=os.path.join(archive, "dists", suite)).stdout)
    keyring = os.path.join(work, f"{name}.gpg")
    with throwaway_key(keyring) as (_, environment):
        run(["gpg", "--batch", "--clearsign", "--output", "InRelease", "Release"], "gpg --clearsign",
            cwd=os.path.join(archive, "dists", suite), env=environment)
    return tree, keyring


def package(work, entry, version, name="package"):
    """A small .deb of entry's name and architecture at another version,
    in work/name, holding a file that says which one it is."""
    tree = os.path.join(work, name, "tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "share", "doc", entry["name"]))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {entry['name']}\nVersion: {version}\nArchitecture: {entry['architecture']}\n"
                "Multi-Arch: same\nMaintainer: the tests <tests@invalid>\nDescription: a stand-in\n")
    with open(os.path.join(tree, "usr", "share", "doc", entry["name"], "which"), "w") as f:
        f.write(f"{name}\n")
    deb = os.path.join(work, name, f"{entry['name']}_{version}_{entry['architecture']}.deb")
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


def places(make, lock, arch):
    """The places a package is taken from, in order, each checked."""
    problems = []
    work, mirror = make.work, make.mirror

    # With no network but loopback, from the mirror alone: every root, the
    # same files as those made from the archive (by .ci/run, or a user).
    references = os.path.dirname(next(p["sysroot"] for p in platforms.declared() if p["sysroot"]))
    done = make("from-mirror", offline=True)
    if done.returncode != 0:
        problems.append("with no network, make did not make the roots from the mirror alone")
    else:
        for name in sorted(os.listdir(os.path.join(work, "from-mirror"))):
            root = os.path.join(work, "from-mirror", name)
            if name.startswith(".") or not os.path.islink(root):
                continue
            reference = os.path.join(references, name)
            differ = differences(root, reference) if os.path.isdir(reference) else ["(no such root made)"]
            if differ:
                problems.append(f"{root}, made from the mirror, differs from {reference}: {differ[:5]}")
        # And again, the cache alone: no network, no mirror.
        done = make("from-cache", arch, "riscv64", mirrors=[], cache=os.path.join(work, "from-mirror-cache"),
                    offline=True)
        if done.returncode != 0:
            problems.append("with no network and no mirror, make did not make the roots from its cache")

    # With the network, from the mirror alone as well: apt is not asked,
    # nor snapshot.
    tools = os.path.join(work, "apt-stand-ins")
    os.makedirs(tools)
    for tool in ("apt-get", "apt-cache", "apt-config"):
        write_script(os.path.join(tools, tool), f'#!/bin/sh\necho "$0 $*" >> {tools}/asked\nexit 1\n')

    def apt_asked():
        return open(os.path.join(tools, "asked")).read() if os.path.exists(os.path.join(tools, "asked")) else ""

    stand_in = StandIn(os.path.join(work, "nothing"))
    try:
        done = make("mirror-first", arch, "riscv64", snapshot=stand_in.url,
                    env={"PATH": tools + os.pathsep + os.environ["PATH"]})
    finally:
        stand_in.shutdown()
    asked = apt_asked()
    print(f"with a mirror of every file: apt was asked {asked.count(chr(10))} times, snapshot's stand-in "
          f"{len(stand_in.asked)}")
    if done.returncode != 0 or asked or stand_in.asked:
        problems.append(f"with a mirror of every file, make asked other places too: {asked}{stand_in.asked}")

    # The same mirror at a URL, whose files apt fetches, each checked
    # against its hash (the first one asked answered 429 once): the same
    # roots, and apt's archive still not asked.
    served = StandIn(mirror, once=f"/sha256/{next(e for e in lock['sysroots'] if arch in e['sysroots'])['sha256']}")
    try:
        done = make("from-url-mirror", arch, mirrors=[served.url], env={"PATH": tools + os.pathsep + os.environ["PATH"]})
    finally:
        served.shutdown()
    asked = apt_asked()
    differ = differences(os.path.join(work, "from-url-mirror", arch), os.path.join(work, "mirror-first", arch)) \
        if done.returncode == 0 else ["(not made)"]
    print(f"from a mirror at a URL: {len(served.asked)} requests, apt's archive asked {asked.count(chr(10))} times, "
          f"{'the same root' if not differ else 'another root'} as from the directory")
    if done.returncode != 0 or asked or differ:
        problems.append(f"make from the mirror at a URL did not make the root it makes from the directory without "
                        f"asking the archive: {asked} {differ[:5]}")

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
    lock_path = written(work, "moved", changed)
    when = changed["snapshots"][moved["suite"]][moved["archive"]]
    served = f"/archive/{moved['archive']}/{when}/{moved['filename']}"
    cache = make.cache_of("from-snapshot")
    for place in (cache, os.path.join(work, "wrong-mirror")):
        os.makedirs(os.path.join(place, "sha256"))
        with open(os.path.join(place, "sha256", moved["sha256"]), "wb") as f:
            f.write(b"not the package\n")
    tree, keyring = snapshot_of(work, "snapshot", moved, deb, when)
    stand_in = StandIn(tree, once=served)
    try:
        done = make("from-snapshot", arch, lock_path=lock_path, snapshot=stand_in.url,
                    mirrors=[os.path.join(work, "wrong-mirror"), mirror], env={"MULTIPLY_SNAPSHOT_KEYRING": keyring})
    finally:
        stand_in.shutdown()
    asked = [moment for path, moment in stand_in.asked if path == served]
    status = subprocess.run(["dpkg-query", f"--admindir={os.path.join(work, 'from-snapshot', arch, 'var/lib/dpkg')}",
                             "-W", "-f=${Version}", f"{entry['name']}:{entry['architecture']}"],
                            capture_output=True, text=True).stdout
    print(f"the stand-in was asked {len(asked)} times for {served}; the sysroot's {entry['name']} is {status}")
    if done.returncode != 0 or status != version:
        problems.append(f"make did not take {entry['name']} {version} from the stand-in for snapshot.debian.org, "
                        "after a cache and a mirror that held another file under its hash")
    if len(asked) != 2 or asked[1] - asked[0] < 1:
        problems.append(f"the stand-in answered 429 with Retry-After: 1, and make asked again "
                        f"{'after ' + format(asked[1] - asked[0], '.2f') + ' s' if len(asked) > 1 else 'never'}")
    if any(sha256(os.path.join(cache, "sha256", name)) != name for name in os.listdir(os.path.join(cache, "sha256"))):
        problems.append(f"{cache} keeps a file that is not of its SHA-256")

    # A package of the same name and version, of another hash, from the
    # stand-in (as its index says) is refused and not cached, and make
    # stops, naming that package once and every place it asked.
    # Everything else comes from the cache, which the mirror filled.
    tree, keyring = snapshot_of(work, "wrong-snapshot", moved, package(work, entry, version, "another"), when)
    cache = make.cache_of("wrong-snapshot")
    os.makedirs(os.path.join(cache, "sha256"))
    for other in lock["sysroots"]:
        if arch in other["sysroots"] and other != entry:
            shutil.copy(os.path.join(mirror, "sha256", other["sha256"]), os.path.join(cache, "sha256"))
    stand_in = StandIn(tree)
    try:
        done = make("wrong-snapshot", arch, lock_path=lock_path, snapshot=stand_in.url, mirrors=[],
                    env={"MULTIPLY_SNAPSHOT_KEYRING": keyring})
    finally:
        stand_in.shutdown()
    named = f"{entry['name']}:{entry['architecture']}"
    if done.returncode == 0 or done.stderr.count(named) != 1 \
            or not all(place in done.stderr for place in (cache, "Debian's archive", stand_in.url)) \
            or "snapshot.debian.org at the lock's times" not in done.stderr \
            or os.path.lexists(os.path.join(work, "wrong-snapshot", arch)) \
            or os.path.exists(os.path.join(cache, "sha256", moved["sha256"])):
        problems.append(f"make did not refuse the stand-in's package of another hash without a root or a cached "
                        f"file, naming {named} once and each place it asked: {done.stderr}")

    # With no network but loopback, no mirror and an empty cache, make
    # stops within a minute, naming each package once, and saying of
    # Debian's archive (this machine's suite and another) and of snapshot
    # that apt could not fetch from them, never that they lack a version.
    done = make("no-network", arch, "riscv64", mirrors=[], offline=True, timeout=60)
    wanted = {f"{e['name']}:{e['architecture']}" if e["architecture"] != "all" else e["name"]: e
              for e in lock["sysroots"] if {arch, "riscv64", "binutils-riscv64-linux-gnu"} & set(e["sysroots"])}
    listed = done.stderr.split(" as the lock says")[0]
    fetched = re.findall(r"(?:\w+): apt could not fetch (?:it|its index)", done.stderr)
    if done.returncode in (0, None) or any(listed.count(f"{name}={e['version']}") != 1 for name, e in wanted.items()) \
            or "no such version" in done.stderr or len(fetched) < 4 \
            or os.path.lexists(os.path.join(work, "no-network", arch)):
        problems.append("with no network, make did not stop within a minute, naming each package once and saying "
                        "that apt could not fetch from Debian's archive and snapshot (never that they lack a "
                        f"version): {done.stderr}")
    return problems


if __name__ == "__main__":
    main()
