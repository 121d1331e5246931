"""Makes the Linux platforms' sysroots from the lock, and keeps the lock.

    python3 sysroot.py make [--into DIR] [--lock FILE] [ARCH...]
    python3 sysroot.py check [--into DIR] [--lock FILE]
    python3 sysroot.py outdated
    python3 sysroot.py lock
    python3 sysroot.py tools

packages.lock.json, beside this script, pins what the programs are built
from: each Debian package a sysroot is made of (libc6, libc6-dev and
linux-libc-dev of its architecture, and glibc-source at the same
version), by name, architecture, version and the SHA-256 of its .deb; and
each compiler package whose runtime libraries go into the programs (the
packages that hold the libstdc++.a, libgcc_eh.a and, for Windows, crt2.o
of each platform's compiler), by version and SHA-256 as the archive has it;
and each tool whose version decides the release's bytes beyond the build
(osslsigncode, which signs the Windows programs and installers), the same
way. A tool is checked when it is used (cmake/authenticode.cmake).

make     downloads exactly the locked packages of each platform's Debian
         architecture (or of the ARCHs named) with apt-get download,
         checks every hash, and unpacks them into DIR/ARCH (DIR is
         MULTIPLY_SYSROOTS' default: $XDG_CACHE_HOME, else ~/.cache,
         /multiply/sysroots): the headers, libraries and start files the
         programs are built with, the shared C library and its loader that
         qemu runs the dynamically linked ones with, and the C library's
         source for the release (usr/src/glibc). Each gets a dpkg database
         of its own (var/lib/dpkg), so that dpkg-query --admindir=... tells
         which package holds each of its files, and the lock's entries it
         was made from (lock.json). It needs no root. A sysroot that
         already is what the lock says is left as it is. Another is made
         beside it, whole, before it takes its place: DIR/ARCH is a link to
         the sysroot's directory (DIR/.ARCH-*), which one rename points at
         the new one, and only then is the old one removed, so that a
         build at the same time never finds it missing or half made. Two
         makes of DIR at the same time take turns.
check    stops, naming the package, where an installed compiler package or
         a sysroot is not what the lock says; the release runs it first.
outdated prints each locked package that the archive holds in a newer
         version; it never fails.
lock     writes the lock anew from the archive's newest: for each
         architecture the newest C library the archive has for it, the
         compiler packages installed, and the newest of each tool, for a
         maintainer to commit.
tools    prints each locked tool as apt installs it, name=version, for
         .ci/run.

Where the archive no longer holds a locked version, or a hash differs,
make stops and says how to move the lock. The archive keeps one version
of a package per suite, so a lock stays valid until its next upload.

apt must know the architectures (dpkg --add-architecture ARCH, then
apt-get update, as root, once). dpkg cannot install these beside this
machine's own: libc6-dev of every architecture must then be the same
version as this machine's, and where Debian's security archive no longer
builds an architecture, it is not. The cross compilers' own copy
(libc6-dev-*-cross) is older still.
"""

import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LOCK = os.path.join(HERE, "packages.lock.json")
PLATFORMS = os.path.join(HERE, "..", "list-platforms.cmake")
SYSROOT_PACKAGES = ["libc6", "libc6-dev", "linux-libc-dev"]
SOURCE = "glibc-source"
# What the link takes from a compiler's own files: the C++ runtime, GCC's,
# and on Windows mingw-w64's start-up code. The packages that hold them
# are the compiler packages the lock records.
RUNTIME_FILES = ["libstdc++.a", "libgcc_eh.a", "crt2.o"]
# The tools whose version decides the release's bytes beyond the build's:
# osslsigncode, whose signatures differ from one version to another. The
# lock takes the newest the archive holds, which .ci/run installs
# (python3 sysroot.py tools prints them as apt names them).
TOOLS = ["osslsigncode"]
MOVE = "move the lock with: python3 cmake/toolchains/sysroot.py lock, and commit cmake/toolchains/packages.lock.json"


def platforms(fact):
    """What cmake/list-platforms.cmake lists of the platforms, one a line."""
    out = subprocess.run(["cmake", f"-DLIST={fact}", "-P", PLATFORMS], capture_output=True, text=True, check=True)
    return [line for line in out.stdout.splitlines() if line]


def key(entry):
    """A package as apt names it: name:arch, or name alone for arch all."""
    return entry["name"] if entry["architecture"] == "all" else f"{entry['name']}:{entry['architecture']}"


def read_lock(path=LOCK):
    with open(path) as f:
        return json.load(f)


def archive(packages):
    """Every version the archive holds of each package (name or
    name:arch), with its .deb's SHA-256: one apt-cache, which takes
    seconds to start, for all of them."""
    shown = subprocess.run(["apt-cache", "show", *packages], capture_output=True, text=True)
    found = {package: {} for package in packages}
    for stanza in shown.stdout.split("\n\n"):
        fields = dict(re.findall(r"^(\S+): (.*)$", stanza, re.MULTILINE))
        if "Version" not in fields or "SHA256" not in fields:
            continue
        for package in (f"{fields['Package']}:{fields['Architecture']}", fields["Package"]):
            if package in found:
                found[package][fields["Version"]] = fields["SHA256"]
    return found


def newest(versions):
    """The newest of Debian version strings, as dpkg orders them."""
    best = None
    for version in versions:
        if best is None or subprocess.run(["dpkg", "--compare-versions", version, "gt", best]).returncode == 0:
            best = version
    return best


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def download(entries, scratch):
    """Downloads exactly these locked packages, checks their hashes, and
    returns their paths; stops, naming the package, where the archive no
    longer holds it or its bytes are not the locked ones."""
    into = tempfile.mkdtemp(dir=scratch)
    options = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
    wanted = [f"{key(entry)}={entry['version']}" for entry in entries]
    done = subprocess.run(["apt-get", "download", "-q", *options, *wanted], cwd=into, capture_output=True, text=True)
    if done.returncode != 0:
        # apt names a package without its architecture here.
        missing = re.findall(r"Version '([^']+)' for '([^']+)' was not found", done.stderr)
        said = "; ".join(f"{key(entry)} {version}" for version, package in missing for entry in entries
                         if entry["version"] == version and entry["name"] == package.split(":")[0])
        said = said or done.stderr.strip()
        sys.exit(f"sysroot.py: the archive does not hold what the lock names ({said}): {MOVE}")
    paths = []
    for entry in entries:
        name = f"{entry['name']}_{re.sub(r'^[0-9]+:', '', entry['version'])}_{entry['architecture']}.deb"
        path = os.path.join(into, name)
        if not os.path.exists(path):
            sys.exit(f"sysroot.py: apt-get download gave no {name} for {key(entry)} {entry['version']}: {MOVE}")
        if sha256(path) != entry["sha256"]:
            sys.exit(f"sysroot.py: {key(entry)} {entry['version']} is not the package the lock names: its SHA-256 is "
                 f"{sha256(path)}, the lock's {entry['sha256']}; if the archive changed it, {MOVE}")
        paths.append(path)
    return paths


class Package:
    """A downloaded Debian package, unpacked once, with its files listed."""

    def __init__(self, deb, scratch):
        self.tree = os.path.join(scratch, "unpacked", os.path.basename(deb))
        os.makedirs(self.tree)
        listed = subprocess.run(["dpkg-deb", "--vextract", deb, self.tree], capture_output=True, text=True,
                                check=True).stdout
        self.files = ["/." if path in ("./", ".") else "/" + path.removeprefix("./").rstrip("/")
                      for path in listed.splitlines()]
        self.control = subprocess.run(["dpkg-deb", "--field", deb], capture_output=True, text=True,
                                      check=True).stdout
        fields = dict(re.findall(r"^(\S+): (.*)$", self.control, re.MULTILINE))
        self.name = fields["Package"]
        if fields.get("Multi-Arch") == "same":
            self.name += ":" + fields["Architecture"]


def unpack(packages, root):
    """Puts packages into root, with a dpkg database that lists them and
    their files, as installed."""
    admin = os.path.join(root, "var", "lib", "dpkg")
    os.makedirs(os.path.join(admin, "info"))
    with open(os.path.join(admin, "info", "format"), "w") as f:
        f.write("1\n")
    status = ""
    for package in packages:
        shutil.copytree(package.tree, root, symlinks=True, dirs_exist_ok=True)
        status += package.control.rstrip("\n") + "\nStatus: install ok installed\n\n"
        with open(os.path.join(admin, "info", f"{package.name}.list"), "w") as f:
            f.write("\n".join(package.files) + "\n")
    with open(os.path.join(admin, "status"), "w") as f:
        f.write(status)
    # A link to an absolute path (/lib64/ld64.so.2 to
    # /lib/powerpc64le-linux-gnu/ld64.so.2) would lead out of the root, to
    # this machine's own files or to nothing: it leads within, relatively.
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if os.path.islink(path) and os.path.isabs(target := os.readlink(path)):
                os.remove(path)
                os.symlink(os.path.relpath(root + target, directory), path)


def sysroots(into):
    """ARCH: DIR of each platform's sysroot, in into or where the platforms say."""
    found = dict(line.split("=", 1) for line in platforms("sysroots"))
    return {arch: os.path.join(into, arch) if into else path for arch, path in found.items()}


def make(args):
    lock = read_lock(args.lock)
    roots = sysroots(args.into)
    for arch in args.architectures:
        if arch not in roots:
            sys.exit(f"sysroot.py: no Linux platform is for {arch}: they are for {', '.join(roots)}")
    roots = {arch: root for arch, root in roots.items() if not args.architectures or arch in args.architectures}
    chosen = {arch: [entry for entry in lock["sysroots"] if arch in entry["sysroots"]] for arch in roots}
    for arch, entries in chosen.items():
        if sorted(entry["name"] for entry in entries) != sorted(SYSROOT_PACKAGES + [SOURCE]):
            sys.exit(f"sysroot.py: the lock has no sysroot for {arch}: {MOVE}")
    # A sysroot is replaced only where it is one a make made: a link.
    for arch, root in roots.items():
        if os.path.lexists(root) and not os.path.islink(root):
            sys.exit(f"sysroot.py: {root} is there and is not a sysroot that a make made (a link to one): it is left "
                     "as it is; remove it, or make the sysroots elsewhere (--into)")
    # One make at a time in a directory of sysroots: another waits here,
    # and then finds them made.
    for directory in sorted({os.path.dirname(root) for root in roots.values()}):
        os.makedirs(directory, exist_ok=True)
        taking_turns = open(os.path.join(directory, ".lock"), "w")
        fcntl.flock(taking_turns, fcntl.LOCK_EX)
    for arch, root in list(roots.items()):
        if made_from(root) == chosen[arch]:
            print(f"{root}: already what the lock says, left as it is")
            del roots[arch]
    if not roots:
        return
    with tempfile.TemporaryDirectory() as scratch:
        # apt-get takes seconds to start, so it is asked once for all.
        needed = {key(entry) + "=" + entry["version"]: entry for arch in roots for entry in chosen[arch]}
        debs = dict(zip(needed, download(list(needed.values()), scratch)))
        unpacked = {name: Package(deb, scratch) for name, deb in debs.items()}
        for arch, root in roots.items():
            fresh = tempfile.mkdtemp(prefix=f".{arch}-", dir=os.path.dirname(root))
            unpack([unpacked[key(entry) + "=" + entry["version"]] for entry in chosen[arch]], fresh)
            with open(os.path.join(fresh, "lock.json"), "w") as f:
                json.dump(chosen[arch], f, indent=2, sort_keys=True)
                f.write("\n")
            os.chmod(fresh, 0o755)
            take_place(root, fresh)
            libc = next(entry for entry in chosen[arch] if entry["name"] == "libc6")
            print(f"{root}: Debian's C library {libc['version']} for {arch}, as the lock says")


def made_from(root):
    """The lock's entries a sysroot was made from, or None."""
    try:
        with open(os.path.join(root, "lock.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def take_place(root, fresh):
    """Puts the whole sysroot fresh, a directory .ARCH-* beside root, in
    root's place: root becomes a link to it, in one rename; then whatever
    root led to before, and whatever an earlier make left half made, is
    removed. Makes take turns, so no other one is making a sysroot here now."""
    link = root + ".link"
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.path.basename(fresh), link)
    os.replace(link, root)
    here = os.path.dirname(root)
    for name in os.listdir(here):
        if name.startswith(f".{os.path.basename(root)}-") and os.path.join(here, name) != fresh:
            shutil.rmtree(os.path.join(here, name), ignore_errors=True)


def check(args):
    """The installed compilers and the sysroots are what the lock says."""
    lock = read_lock(args.lock)
    problems = []
    for entry in lock["compilers"]:
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", key(entry)], capture_output=True, text=True)
        if installed.stdout != entry["version"]:
            problems.append(f"{key(entry)} is {installed.stdout or 'not installed'}, the lock says "
                            f"{entry['version']}: install {key(entry)}={entry['version']}, or {MOVE}")
    roots = sysroots(args.into)
    for arch, root in roots.items():
        wanted = [entry for entry in lock["sysroots"] if arch in entry["sysroots"]]
        if made_from(root) != wanted:
            problems.append(f"{root} was not made from this lock: make it again with "
                            f"python3 cmake/toolchains/sysroot.py make {arch}")
    if problems:
        sys.exit("sysroot.py: the release is built from what packages.lock.json says, and this is not:\n  "
                 + "\n  ".join(problems))
    print(f"the compilers and the {len(roots)} sysroots are what the lock says")


def outdated(args):
    """Prints the locked packages the archive holds in a newer version."""
    lock = read_lock()
    # (glibc-source is locked at each C library's version, which is checked.)
    entries = [entry for entry in lock["sysroots"] if entry["name"] != SOURCE] + lock["compilers"] + lock["tools"]
    held = archive(sorted({key(entry) for entry in entries}))
    newer = []
    for entry in entries:
        latest = newest(held[key(entry)])
        if latest and latest != entry["version"] and newest([latest, entry["version"]]) == latest:
            newer.append(f"{key(entry)}: {entry['version']} locked, {latest} in the archive")
    if newer:
        print("The archive holds newer versions of locked packages; a newer C library means a new release "
              f"of the static programs ({MOVE}):\n  " + "\n  ".join(sorted(set(newer))))
    else:
        print("every locked package is the newest the archive holds")


def compiler_packages():
    """The installed packages that hold each platform's runtime files."""
    found = {}
    for compiler in platforms("compilers"):
        for name in RUNTIME_FILES:
            path = subprocess.run([compiler, f"-print-file-name={name}"], capture_output=True, text=True,
                                  check=True).stdout.strip()
            if not os.path.isabs(path):
                continue  # not this compiler's
            owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True)
            if owner.returncode != 0:
                owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True, check=True)
            package = owner.stdout.splitlines()[0].rsplit(": ", 1)[0].split(", ")[0]
            fields = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Architecture} ${Version}", package],
                                    capture_output=True, text=True, check=True).stdout.split()
            found[package] = {"name": fields[0], "architecture": fields[1], "version": fields[2]}
    held = archive(sorted(key(entry) for entry in found.values()))
    for entry in found.values():
        entry["sha256"] = held[key(entry)].get(entry["version"])
        if entry["sha256"] is None:
            sys.exit(f"sysroot.py: the archive no longer holds {key(entry)} {entry['version']}, which is installed: "
                     "upgrade it")
    return sorted(found.values(), key=key)


def tool_packages():
    """The newest version of each tool the archive holds, for this machine."""
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    held = archive([f"{name}:{arch}" for name in TOOLS])
    entries = []
    for name in TOOLS:
        versions = held[f"{name}:{arch}"]
        if not versions:
            sys.exit(f"sysroot.py: the archive holds no {name}:{arch}")
        version = newest(versions)
        entries.append({"name": name, "architecture": arch, "version": version, "sha256": versions[version]})
    return entries


def tools(args):
    """Prints each locked tool as apt installs it at the lock's version: name=version."""
    for entry in read_lock()["tools"]:
        print(f"{entry['name']}={entry['version']}")


def lock(args):
    architectures = list(sysroots(None))
    held = archive([f"{name}:{arch}" for arch in architectures for name in SYSROOT_PACKAGES] + [SOURCE])
    entries = {}
    for arch in architectures:
        for name in SYSROOT_PACKAGES:
            versions = held[f"{name}:{arch}"]
            if not versions:
                sys.exit(f"sysroot.py: the archive holds no {name}:{arch}: dpkg --add-architecture {arch} and "
                         "apt-get update, as root")
            version = newest(versions)
            entries[(name, arch)] = {"name": name, "architecture": arch, "version": version,
                                     "sha256": versions[version], "sysroots": [arch]}
    for arch in architectures:
        version = entries[("libc6-dev", arch)]["version"]
        if version not in held[SOURCE]:
            sys.exit(f"sysroot.py: the archive holds no {SOURCE} {version}, the source of libc6-dev:{arch}")
        entry = entries.setdefault((SOURCE, version), {"name": SOURCE, "architecture": "all", "version": version,
                                                       "sha256": held[SOURCE][version], "sysroots": []})
        entry["sysroots"].append(arch)
    written = {
        "comment": "What the programs are built from; written by python3 cmake/toolchains/sysroot.py lock",
        "sysroots": sorted(entries.values(), key=lambda entry: (entry["name"], entry["architecture"],
                                                                entry["version"])),
        "compilers": compiler_packages(),
        "tools": tool_packages(),
    }
    with open(LOCK, "w") as f:
        json.dump(written, f, indent=2, sort_keys=True)
        f.write("\n")
    for entry in written["sysroots"]:
        if entry["name"] == "libc6-dev":
            print(f"{entry['architecture']}: the C library {entry['version']}")
    print(f"{LOCK}: {len(written['sysroots'])} packages of the sysroots, {len(written['compilers'])} "
          f"of the compilers and {len(written['tools'])} tools; commit it")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("make", help="the sysroots, from the lock")
    made.add_argument("--into", help="the directory of the sysroots, in place of MULTIPLY_SYSROOTS' default")
    made.add_argument("--lock", default=LOCK, help="another lock than packages.lock.json (the tests')")
    made.add_argument("architectures", nargs="*", metavar="ARCH")
    checked = commands.add_parser("check", help="stop where the compilers or the sysroots are not the lock's")
    checked.add_argument("--into", help="the directory of the sysroots, in place of MULTIPLY_SYSROOTS' default")
    checked.add_argument("--lock", default=LOCK, help="another lock than packages.lock.json (the tests')")
    commands.add_parser("outdated", help="print the locked packages the archive holds in a newer version")
    commands.add_parser("lock", help="write the lock anew from the archive's newest")
    commands.add_parser("tools", help="print the locked tools as apt installs them: name=version")
    args = parser.parse_args()
    {"make": make, "check": check, "outdated": outdated, "lock": lock, "tools": tools}[args.command](args)


if __name__ == "__main__":
    main()
