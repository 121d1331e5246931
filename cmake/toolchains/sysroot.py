"""Makes the Linux platforms' sysroots and tool trees from the lock, and keeps the lock.

    python3 sysroot.py make [--into DIR] [--lock FILE] [ARCH...]
    python3 sysroot.py check [--into DIR] [--lock FILE]
    python3 sysroot.py outdated
    python3 sysroot.py lock
    python3 sysroot.py archive
    python3 sysroot.py tools

packages.lock.json, beside this script, pins what the programs are built
from, each package by name, architecture, version, the Debian suite it
comes from and the SHA-256 of its .deb: each package a sysroot is made of
(libc6, libc6-dev and linux-libc-dev of its architecture, and
glibc-source at the same version); the packages of a platform's static
linker's tree (its STATIC_LINKER, of its suite, and what that needs to
run, for this machine's architecture); each compiler package whose
runtime libraries go into the programs (the packages that hold the
libstdc++.a, libgcc_eh.a and, for Windows, crt2.o of each platform's
compiler), as installed here; and each tool whose version decides the
release's bytes beyond the build (osslsigncode, which signs the Windows
programs and installers), the same way. A tool is checked when it is
used (cmake/authenticode.cmake).

A platform's packages come from its SUITE, where it declares one (Debian
13's, trixie, for riscv64), and otherwise from this machine's release.
Another suite than this machine's is reached through an apt of its own,
in DIR/.apt-SUITE: this machine's apt sources of Debian's archive, with
that suite's names in place of this machine's, for the architectures
asked; nothing of this machine's apt is changed.

make     downloads exactly the locked packages of each platform (or of
         the ARCHs named) with apt-get download, checks every hash, and
         unpacks them into DIR/ARCH, and a static linker's into
         DIR/PACKAGE (DIR is MULTIPLY_SYSROOTS' default: $XDG_CACHE_HOME,
         else ~/.cache, /multiply/sysroots): the headers, libraries and
         start files the programs are built with, the shared C library and
         its loader that qemu runs the dynamically linked ones with, and
         the C library's source for the release (usr/src/glibc); where the
         packages keep their libraries in /usr alone (a merged /usr, as
         Debian 13's), /lib is a link to usr/lib, as on such a system.
         Each gets a dpkg database of its own (var/lib/dpkg), so that
         dpkg-query --admindir=... tells which package holds each of its
         files, and the lock's entries it was made from (lock.json). It
         needs no root. A root that already is what the lock says is left
         as it is. Another is made beside it, whole, before it takes its
         place: DIR/ARCH is a link to the root's directory (DIR/.ARCH-*),
         which one rename points at the new one, and only then is the old
         one removed, so that a build at the same time never finds it
         missing or half made. Two makes of DIR at the same time take
         turns.
check    stops, naming the package, where an installed compiler package or
         a root is not what the lock says; the release runs it first.
outdated prints each locked package that its suite holds in a newer
         version; it never fails.
lock     writes the lock anew from the archive's newest: for each
         platform the newest C library its suite has for it, and its
         static linker's packages, the compiler packages installed, and
         the newest of each tool, for a maintainer to commit.
archive  prints, as JSON, what each locked package's suite holds of it:
         its versions, each with its SHA-256 (for the tests).
tools    prints each locked tool as apt installs it, name=version, for
         .ci/run.

Where the archive no longer holds a locked version, or a hash differs,
make stops and says how to move the lock. The archive keeps one version
of a package per suite, so a lock stays valid until its next upload.

apt must know the architectures of this machine's release
(dpkg --add-architecture ARCH, then apt-get update, as root, once). dpkg
cannot install these beside this machine's own: libc6-dev of every
architecture must then be the same version as this machine's, and where
Debian's security archive no longer builds an architecture, it is not.
The cross compilers' own copy (libc6-dev-*-cross) is older still.
"""

import argparse
import fcntl
import functools
import glob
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


def listed(fact):
    """What cmake/list-platforms.cmake lists of the platforms, one a line."""
    out = subprocess.run(["cmake", f"-DLIST={fact}", "-P", PLATFORMS], capture_output=True, text=True, check=True)
    return [line for line in out.stdout.splitlines() if line]


@functools.cache
def linux_platforms():
    """The Linux platforms, with every fact each declares."""
    out = subprocess.run(["cmake", "-DLIST=json", "-P", PLATFORMS], capture_output=True, text=True, check=True)
    return [platform for platform in json.loads(out.stdout) if platform["debian"]]


@functools.cache
def machine_release():
    """This machine's Debian release, by its name (bookworm)."""
    with open("/etc/os-release") as f:
        found = re.search(r"^VERSION_CODENAME=(\S+)$", f.read(), re.MULTILINE)
    if not found:
        sys.exit("sysroot.py: /etc/os-release names no release (VERSION_CODENAME)")
    return found.group(1)


@functools.cache
def machine_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()


def key(entry):
    """A package as apt names it: name:arch, or name alone for arch all."""
    return entry["name"] if entry["architecture"] == "all" else f"{entry['name']}:{entry['architecture']}"


def read_lock(path=LOCK):
    with open(path) as f:
        return json.load(f)


class Root:
    """A root that make makes: a platform's sysroot, named by its Debian
    architecture, or the tree of its static linker, named by the package
    (linker); at path, of the packages of suite and architecture."""

    def __init__(self, name, path, suite, architecture, linker=None):
        self.name, self.path, self.suite, self.architecture, self.linker = name, path, suite, architecture, linker


def roots(into, names=()):
    """The roots of the platforms (of those for the Debian architectures
    names, if any), by name, in into or where the platforms say."""
    found = {}
    for platform in linux_platforms():
        arch = platform["debian"]
        if names and arch not in names:
            continue
        directory = into or os.path.dirname(platform["sysroot"])
        suite = platform["suite"] or machine_release()
        found[arch] = Root(arch, os.path.join(directory, arch), suite, arch)
        if platform["static_linker"]:
            name = platform["static_linker"]
            found[name] = Root(name, os.path.join(directory, name), suite, machine_architecture(), name)
    return found


def debian_sources(suite, architectures):
    """This machine's apt sources of Debian's archive (those of its own
    release's suites: bookworm, bookworm-security, ...), with suite's names
    in their place, for the architectures alone, as a deb822 sources file."""
    release = machine_release()
    entries = []
    for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
        if os.path.isfile(path):
            with open(path) as f:
                for line in f:
                    found = re.match(r"^deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s+(.+)$", line.strip())
                    if found:
                        options = dict(option.split("=", 1) for option in (found.group(1) or "").split()
                                       if "=" in option)
                        entries.append({"URIs": found.group(2), "Suites": found.group(3), "Components": found.group(4),
                                        **({"Signed-By": options["signed-by"]} if "signed-by" in options else {})})
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            for block in re.split(r"\n\s*\n", f.read()):
                fields = dict(re.findall(r"^([\w-]+):\s*(.*(?:\n[ \t].*)*)", "\n".join(
                    line for line in block.splitlines() if not line.startswith("#")), re.MULTILINE))
                if "deb" in fields.get("Types", "").split() and fields.get("Enabled", "yes") != "no":
                    entries.append({name: fields[name] for name in ("URIs", "Suites", "Components", "Signed-By")
                                    if name in fields})
    text = ""
    for entry in entries:
        suites = entry.get("Suites", "").split()
        if not suites or not all(name == release or name.startswith(release + "-") for name in suites):
            continue
        entry["Suites"] = " ".join(suite + name[len(release):] for name in suites)
        entry["Architectures"] = " ".join(architectures)
        text += "Types: deb\n" + "".join(f"{name}: {value}\n" for name, value in entry.items()) + "\n"
    if not text:
        sys.exit(f"sysroot.py: this machine's apt sources name no suite of Debian's {release} to take {suite}'s from")
    return text


class Archive:
    """Debian's archive of a suite, as apt sees it: this machine's own apt,
    for its own release; for another, an apt of its own in
    directory/.apt-SUITE, of debian_sources() for this machine's
    architecture and the others asked, brought up to date once."""

    def __init__(self, suite, directory, architectures=()):
        self.suite = suite
        self.options = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
        self.updated = suite == machine_release()
        if self.updated:
            return
        state = os.path.join(directory, f".apt-{suite}")
        for name in ("lists/partial", "cache/archives/partial", "parts", "preferences"):
            os.makedirs(os.path.join(state, name), exist_ok=True)
        architectures = sorted({machine_architecture(), *architectures})
        with open(os.path.join(state, f"{suite}.sources"), "w") as f:
            f.write(debian_sources(suite, architectures))
        open(os.path.join(state, "status"), "a").close()
        for option, value in (("Dir::Etc::SourceList", f"{suite}.sources"), ("Dir::Etc::SourceParts", "parts"),
                              ("Dir::Etc::Preferences", "preferences/none"),
                              ("Dir::Etc::PreferencesParts", "preferences"), ("Dir::State::Lists", "lists"),
                              ("Dir::Cache", "cache"), ("Dir::State::status", "status")):
            self.options += ["-o", f"{option}={os.path.join(state, value)}"]
        self.options += ["-o", f"APT::Architecture={machine_architecture()}", "-o",
                         f"APT::Architectures={','.join(architectures)}", "-o", "Acquire::Languages=none"]

    def apt(self, tool, *arguments, **kwargs):
        if not self.updated:
            updated = subprocess.run(["apt-get", *self.options, "update", "-q"], capture_output=True, text=True)
            if updated.returncode != 0:
                sys.exit(f"sysroot.py: apt-get update of {self.suite} failed:\n{updated.stderr}")
            self.updated = True
        return subprocess.run([tool, *self.options, *arguments], capture_output=True, text=True, **kwargs)

    def show(self, packages):
        """Every version the suite holds of each package (name:arch, or name
        for a package of arch all), with its .deb's SHA-256: one apt-cache,
        which takes seconds to start, for all of them."""
        shown = self.apt("apt-cache", "show", *packages)
        found = {package: {} for package in packages}
        for stanza in shown.stdout.split("\n\n"):
            fields = dict(re.findall(r"^(\S+): (.*)$", stanza, re.MULTILINE))
            if "Version" not in fields or "SHA256" not in fields:
                continue
            name = fields["Package"]
            if fields.get("Architecture") != "all":
                name += f":{fields['Architecture']}"
            if name in found:
                found[name][fields["Version"]] = fields["SHA256"]
        return found

    def needs(self, package):
        """The packages that package needs to run, and it: (name, architecture,
        version) of each, as apt would install them on an empty system."""
        with tempfile.NamedTemporaryFile() as empty:
            done = self.apt("apt-get", "-o", f"Dir::State::status={empty.name}", "-s", "--no-install-recommends",
                            "install", package)
        found = re.findall(r"^Inst (\S+) \((\S+) .*\[(\S+)\]\)", done.stdout, re.MULTILINE)
        if done.returncode != 0 or not found:
            sys.exit(f"sysroot.py: {self.suite} cannot give {package}:\n{done.stdout}{done.stderr}")
        return found

    def download(self, entries, into):
        """Downloads exactly these locked packages into into, checks their
        hashes, and returns their paths; stops, naming the package, where
        the suite no longer holds it or its bytes are not the locked ones."""
        wanted = [f"{key(entry)}={entry['version']}" for entry in entries]
        done = self.apt("apt-get", "download", "-q", *wanted, cwd=into)
        if done.returncode != 0:
            # apt names a package without its architecture here.
            missing = re.findall(r"Version '([^']+)' for '([^']+)' was not found", done.stderr)
            said = "; ".join(f"{key(entry)} {version}" for version, package in missing for entry in entries
                             if entry["version"] == version and entry["name"] == package.split(":")[0])
            said = said or done.stderr.strip()
            sys.exit(f"sysroot.py: {self.suite} does not hold what the lock names ({said}): {MOVE}")
        paths = []
        for entry in entries:
            # (apt writes an epoch's colon as %3a.)
            names = [f"{entry['name']}_{version}_{entry['architecture']}.deb" for version in
                     (re.sub(r"^([0-9]+):", r"\1%3a", entry["version"]), re.sub(r"^[0-9]+:", "", entry["version"]))]
            name = next((name for name in names if os.path.exists(os.path.join(into, name))), names[-1])
            path = os.path.join(into, name)
            if not os.path.exists(path):
                sys.exit(f"sysroot.py: apt-get download gave no {name} for {key(entry)} {entry['version']}: {MOVE}")
            if sha256(path) != entry["sha256"]:
                sys.exit(f"sysroot.py: {key(entry)} {entry['version']} is not the package the lock names: its "
                         f"SHA-256 is {sha256(path)}, the lock's {entry['sha256']}; if the archive changed it, {MOVE}")
            paths.append(path)
        return paths


def archives(directory, entries):
    """An Archive of each suite that entries come from, for their architectures."""
    suites = {}
    for entry in entries:
        suites.setdefault(entry.get("suite", machine_release()), set()).add(entry["architecture"])
    return {suite: Archive(suite, directory, sorted(architectures - {"all"}))
            for suite, architectures in suites.items()}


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
    # Packages of a merged /usr (Debian 13's) keep their libraries and the
    # loader in /usr/lib alone, and a system of them has /lib lead there.
    if os.path.isdir(os.path.join(root, "usr", "lib")) and not os.path.lexists(os.path.join(root, "lib")):
        os.symlink("usr/lib", os.path.join(root, "lib"))
    # A link to an absolute path (/lib64/ld64.so.2 to
    # /lib/powerpc64le-linux-gnu/ld64.so.2) would lead out of the root, to
    # this machine's own files or to nothing: it leads within, relatively.
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if os.path.islink(path) and os.path.isabs(target := os.readlink(path)):
                os.remove(path)
                os.symlink(os.path.relpath(root + target, directory), path)


def make(args):
    lock = read_lock(args.lock)
    known = {platform["debian"] for platform in linux_platforms()}
    for arch in args.architectures:
        if arch not in known:
            sys.exit(f"sysroot.py: no Linux platform is for {arch}: they are for {', '.join(sorted(known))}")
    wanted = roots(args.into, args.architectures)
    chosen = {name: [entry for entry in lock["sysroots"] if name in entry["sysroots"]] for name in wanted}
    for name, root in wanted.items():
        names = sorted(entry["name"] for entry in chosen[name])
        if root.linker is None and names != sorted(SYSROOT_PACKAGES + [SOURCE]) or root.linker \
                and root.linker not in names:
            sys.exit(f"sysroot.py: the lock has no {'tree' if root.linker else 'sysroot'} {name}: {MOVE}")
    # A root is replaced only where it is one a make made: a link.
    for root in wanted.values():
        if os.path.lexists(root.path) and not os.path.islink(root.path):
            sys.exit(f"sysroot.py: {root.path} is there and is not a sysroot that a make made (a link to one): it is "
                     "left as it is; remove it, or make the sysroots elsewhere (--into)")
    # One make at a time in a directory of sysroots: another waits here,
    # and then finds them made.
    for directory in sorted({os.path.dirname(root.path) for root in wanted.values()}):
        os.makedirs(directory, exist_ok=True)
        taking_turns = open(os.path.join(directory, ".lock"), "w")
        fcntl.flock(taking_turns, fcntl.LOCK_EX)
    for name, root in list(wanted.items()):
        if made_from(root.path) == chosen[name]:
            print(f"{root.path}: already what the lock says, left as it is")
            del wanted[name]
    if not wanted:
        return
    with tempfile.TemporaryDirectory() as scratch:
        # apt-get takes seconds to start, so it is asked once for all of a suite.
        needed = {key(entry) + "=" + entry["version"]: entry for name in wanted for entry in chosen[name]}
        debs = {}
        directory = os.path.dirname(next(iter(wanted.values())).path)
        for suite, archive in archives(directory, needed.values()).items():
            of_suite = [entry for entry in needed.values() if entry.get("suite", machine_release()) == suite]
            into = tempfile.mkdtemp(dir=scratch)
            debs.update(zip([key(entry) + "=" + entry["version"] for entry in of_suite],
                            archive.download(of_suite, into)))
        unpacked = {name: Package(deb, scratch) for name, deb in debs.items()}
        for name, root in wanted.items():
            fresh = tempfile.mkdtemp(prefix=f".{name}-", dir=os.path.dirname(root.path))
            unpack([unpacked[key(entry) + "=" + entry["version"]] for entry in chosen[name]], fresh)
            with open(os.path.join(fresh, "lock.json"), "w") as f:
                json.dump(chosen[name], f, indent=2, sort_keys=True)
                f.write("\n")
            os.chmod(fresh, 0o755)
            take_place(root.path, fresh)
            if root.linker:
                print(f"{root.path}: {root.suite}'s {root.linker} and what it needs to run, as the lock says")
            else:
                libc = next(entry for entry in chosen[name] if entry["name"] == "libc6")
                print(f"{root.path}: Debian's C library {libc['version']} ({root.suite}) for {name}, as the lock "
                      "says")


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
    made = re.compile(rf"\.{re.escape(os.path.basename(root))}-[a-z0-9_]{{8}}")
    for name in os.listdir(here):
        if made.fullmatch(name) and os.path.join(here, name) != fresh:
            shutil.rmtree(os.path.join(here, name), ignore_errors=True)


def check(args):
    """The installed compilers and the roots are what the lock says."""
    lock = read_lock(args.lock)
    problems = []
    for entry in lock["compilers"]:
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", key(entry)], capture_output=True, text=True)
        if installed.stdout != entry["version"]:
            problems.append(f"{key(entry)} is {installed.stdout or 'not installed'}, the lock says "
                            f"{entry['version']}: install {key(entry)}={entry['version']}, or {MOVE}")
    found = roots(args.into)
    for name, root in found.items():
        wanted = [entry for entry in lock["sysroots"] if name in entry["sysroots"]]
        if made_from(root.path) != wanted:
            arch = next(platform["debian"] for platform in linux_platforms()
                        if name in (platform["debian"], platform["static_linker"]))
            problems.append(f"{root.path} was not made from this lock: make it again with "
                            f"python3 cmake/toolchains/sysroot.py make {arch}")
    if problems:
        sys.exit("sysroot.py: the release is built from what packages.lock.json says, and this is not:\n  "
                 + "\n  ".join(problems))
    print(f"the compilers and the {len(found)} sysroots and trees are what the lock says")


def default_directory():
    """MULTIPLY_SYSROOTS' default, where the platforms' sysroots are."""
    return os.path.dirname(linux_platforms()[0]["sysroot"])


def held(entries):
    """What each entry's suite holds of it: {suite: {package: {version: SHA-256}}}."""
    found = {}
    for suite, archive in archives(default_directory(), entries).items():
        found[suite] = archive.show(sorted({key(entry) for entry in entries
                                            if entry.get("suite", machine_release()) == suite}))
    return found


def outdated(args):
    """Prints the locked packages their suite holds in a newer version."""
    lock = read_lock()
    # (glibc-source is locked at each C library's version, which is checked.)
    entries = [entry for entry in lock["sysroots"] if entry["name"] != SOURCE] + lock["compilers"] + lock["tools"]
    holds = held(entries)
    newer = []
    for entry in entries:
        suite = entry.get("suite", machine_release())
        latest = newest(holds[suite][key(entry)])
        if latest and latest != entry["version"] and newest([latest, entry["version"]]) == latest:
            newer.append(f"{key(entry)} ({suite}): {entry['version']} locked, {latest} in the archive")
    if newer:
        print("The archive holds newer versions of locked packages; a newer C library means a new release "
              f"of the static programs ({MOVE}):\n  " + "\n  ".join(sorted(set(newer))))
    else:
        print("every locked package is the newest its suite holds")


def show_archive(args):
    """Prints what each locked package's suite holds of it, as JSON."""
    lock = read_lock()
    json.dump(held(lock["sysroots"] + lock["compilers"] + lock["tools"]), sys.stdout, indent=2, sort_keys=True)
    print()


def compiler_packages(archive):
    """The installed packages that hold each platform's runtime files."""
    found = {}
    for compiler in listed("compilers"):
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
            found[package] = {"name": fields[0], "architecture": fields[1], "version": fields[2],
                              "suite": archive.suite}
    holds = archive.show(sorted(key(entry) for entry in found.values()))
    for entry in found.values():
        entry["sha256"] = holds[key(entry)].get(entry["version"])
        if entry["sha256"] is None:
            sys.exit(f"sysroot.py: the archive no longer holds {key(entry)} {entry['version']}, which is installed: "
                     "upgrade it")
    return sorted(found.values(), key=key)


def tool_packages(archive):
    """The newest version of each tool the archive holds, for this machine."""
    arch = machine_architecture()
    holds = archive.show([f"{name}:{arch}" for name in TOOLS])
    entries = []
    for name in TOOLS:
        versions = holds[f"{name}:{arch}"]
        if not versions:
            sys.exit(f"sysroot.py: the archive holds no {name}:{arch}")
        version = newest(versions)
        entries.append({"name": name, "architecture": arch, "version": version, "sha256": versions[version],
                        "suite": archive.suite})
    return entries


def tools(args):
    """Prints each locked tool as apt installs it at the lock's version: name=version."""
    for entry in read_lock()["tools"]:
        print(f"{entry['name']}={entry['version']}")


def lock(args):
    directory = default_directory()
    entries = {}

    def add(root, name, architecture, version, sha):
        entry = entries.setdefault((name, architecture, version, root.suite), {
            "name": name, "architecture": architecture, "version": version, "sha256": sha, "suite": root.suite,
            "sysroots": []})
        entry["sysroots"].append(root.name)

    every = roots(None).values()
    suites = {suite: Archive(suite, directory, sorted({root.architecture for root in every if root.suite == suite}))
              for suite in {root.suite for root in every} | {machine_release()}}
    for root in every:
        archive = suites[root.suite]
        if root.linker:
            needed = archive.needs(f"{root.linker}:{root.architecture}")
            holds = archive.show([name if arch == "all" else f"{name}:{arch}" for name, _, arch in needed])
            for name, version, arch in needed:
                add(root, name, arch, version, holds[name if arch == "all" else f"{name}:{arch}"][version])
            continue
        holds = archive.show([f"{name}:{root.architecture}" for name in SYSROOT_PACKAGES] + SYSROOT_PACKAGES
                             + [SOURCE])
        for name in SYSROOT_PACKAGES:
            # A package of each architecture, or one for all (linux-libc-dev in Debian 13).
            architecture = root.architecture if holds[f"{name}:{root.architecture}"] else "all"
            versions = holds[f"{name}:{root.architecture}"] or holds[name]
            if not versions:
                sys.exit(f"sysroot.py: {root.suite} holds no {name}:{root.architecture}: dpkg --add-architecture "
                         f"{root.architecture} and apt-get update, as root")
            version = newest(versions)
            add(root, name, architecture, version, versions[version])
        version = next(entry["version"] for entry in entries.values()
                       if entry["name"] == "libc6-dev" and root.name in entry["sysroots"])
        if version not in holds[SOURCE]:
            sys.exit(f"sysroot.py: {root.suite} holds no {SOURCE} {version}, the source of libc6-dev:{root.name}")
        add(root, SOURCE, "all", version, holds[SOURCE][version])
    machine = suites[machine_release()]
    written = {
        "comment": "What the programs are built from; written by python3 cmake/toolchains/sysroot.py lock",
        "sysroots": sorted(entries.values(), key=lambda entry: (entry["name"], entry["architecture"],
                                                                entry["version"])),
        "compilers": compiler_packages(machine),
        "tools": tool_packages(machine),
    }
    with open(LOCK, "w") as f:
        json.dump(written, f, indent=2, sort_keys=True)
        f.write("\n")
    for entry in written["sysroots"]:
        if entry["name"] == "libc6-dev":
            print(f"{entry['architecture']}: the C library {entry['version']} ({entry['suite']})")
    print(f"{LOCK}: {len(written['sysroots'])} packages of the sysroots and trees, {len(written['compilers'])} "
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
    commands.add_parser("archive", help="print what each locked package's suite holds of it, as JSON")
    commands.add_parser("tools", help="print the locked tools as apt installs them: name=version")
    args = parser.parse_args()
    {"make": make, "check": check, "outdated": outdated, "lock": lock, "archive": show_archive,
     "tools": tools}[args.command](args)


if __name__ == "__main__":
    main()
