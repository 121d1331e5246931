"""Makes the Linux platforms' sysroots and tool trees from the lock, and keeps the lock.

    python3 sysroot.py make [--into DIR] [--lock FILE] [--mirror PLACE]... [ARCH...]
    python3 sysroot.py inputs [--lock FILE] [--mirror PLACE]... DIR
    python3 sysroot.py check [--into DIR] [--lock FILE]
    python3 sysroot.py outdated
    python3 sysroot.py lock
    python3 sysroot.py archive
    python3 sysroot.py tools [--mirror PLACE]...

packages.lock.json, beside this script, pins what the programs are built
from: each package of the sysroots (libc6, libc6-dev, linux-libc-dev and
glibc-source of each architecture, from the platform's SUITE or this
machine's release), of the static linkers' trees (a STATIC_LINKER and
what it needs to run), each compiler package whose runtime libraries go
into the programs, and each tool whose version decides the release's
bytes (osslsigncode); each by name, architecture, version, where it
stands (suite, archive, pool path), size and SHA-256; and for each suite
and archive a time at which snapshot.debian.org holds every locked file
of it. doc/building.md ("Sysroots and the lock") says what each command
does, where make takes each package from and in what order, and how the
lock's times are chosen.

make     the roots of the platforms (or of the ARCHs named) in DIR
         (MULTIPLY_SYSROOTS' default), each package checked, each root
         with a dpkg database of its own and the lock's entries it was
         made from (lock.json); a root that is the lock's is left as it is,
         another made whole beside it and put in its place by one rename.
inputs   every locked package of the sysroots, the trees and the tools,
         into DIR as a mirror (DIR/sha256/HEX), with the lock.
check    stops, naming the package, where an installed compiler package or
         a root is not what the lock says; the release runs it first.
outdated prints each locked package that its suite holds in a newer
         version; it never fails.
lock     writes the lock anew from the archive's newest, for a maintainer
         to commit.
archive  prints, as JSON, what each locked package's suite holds of it:
         its versions, each with its SHA-256 (for the tests).
tools    prints each locked tool as apt installs it: name=version where
         this machine's archive holds that version, else the path of its
         .deb from the other places (for .ci/run).

Another suite than this machine's is read through an apt of its own, in
DIR/.apt-SUITE, of this machine's sources of Debian's archive with that
suite's names; nothing of this machine's apt is changed. apt must know
the architectures (dpkg --add-architecture ARCH, then apt-get update, as
root, once).
"""

import argparse
import collections
import datetime
import email.utils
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
import time
import urllib.error
import urllib.parse
import urllib.request
from platform import freedesktop_os_release

# Debian's own readers: apt's version order (python3-apt) and its deb822
# files (python3-debian). Only what reads the archive or a package needs
# them, which says so where they are missing (debian_modules()).
try:
    import apt_pkg
    from debian.deb822 import Deb822
except ImportError as error:
    apt_pkg = Deb822 = None
    MISSING_MODULE = error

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
MOVE_THE_LOCK = ("move the lock to what the archive holds now: python3 cmake/toolchains/sysroot.py lock, and "
                 "commit cmake/toolchains/packages.lock.json")
SNAPSHOT_URL = "https://snapshot.debian.org"
# snapshot.debian.org asks its users to go gently: one request at a time,
# at most one a second, and as long a wait as its Retry-After asks (within
# reason: past SNAPSHOT_LONGEST_WAIT it counts as not answering).
SNAPSHOT_PACE = 1.0
SNAPSHOT_RETRIES = 3
SNAPSHOT_LONGEST_WAIT = 300
# snapshot.debian.org imports each archive four times a day: the lock's
# time for an archive is this long after its newest Release file that the
# lock read, by when an import holds that state, and before Debian's pool
# lets go of a file that has just left it (a day and a half).
SNAPSHOT_LAG = datetime.timedelta(hours=12)
TIMEOUT = 60


@functools.cache
def debian_modules():
    """Stops where python3-apt or python3-debian is missing; readies apt_pkg once."""
    if apt_pkg is None:
        raise Stop(f"this needs Debian's python3-apt and python3-debian ({MISSING_MODULE}): apt-get install "
                   "python3-apt python3-debian, and run it with Debian's python3")
    apt_pkg.init_system()


class Stop(Exception):
    """What stops the command, said once by main()."""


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
    found = freedesktop_os_release().get("VERSION_CODENAME")
    if not found:
        raise Stop("/etc/os-release names no release (VERSION_CODENAME)")
    return found


@functools.cache
def machine_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()


def key(entry):
    """A package as apt names it: name:arch, or name alone for arch all."""
    return entry["name"] if entry["architecture"] == "all" else f"{entry['name']}:{entry['architecture']}"


def pinned(entry):
    """A package at its locked version, as apt names it: name:arch=version."""
    return f"{key(entry)}={entry['version']}"


def suite_of(entry):
    return entry.get("suite", machine_release())


def read_lock(path=LOCK):
    with open(path) as f:
        return json.load(f)


def cache_directory():
    """The download cache: $XDG_CACHE_HOME, else ~/.cache, /multiply/debs."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "multiply", "debs")


def newest(versions):
    """The newest of Debian version strings, as dpkg orders them."""
    debian_modules()
    return max(versions, key=functools.cmp_to_key(apt_pkg.version_compare), default=None)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def paragraphs(text):
    """The paragraphs of a deb822 text (apt's and dpkg's), as dicts."""
    debian_modules()
    return [dict(paragraph) for paragraph in Deb822.iter_paragraphs(text.splitlines(keepends=True))]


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
                    # The one-line form: deb [option=value ...] URI SUITE COMPONENT...
                    found = re.match(r"^deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s+(.+)$", line.strip())
                    if found:
                        options = dict(option.split("=", 1) for option in (found.group(1) or "").split()
                                       if "=" in option)
                        entries.append({"URIs": found.group(2), "Suites": found.group(3), "Components": found.group(4),
                                        **({"Signed-By": options["signed-by"]} if "signed-by" in options else {})})
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            for fields in paragraphs(f.read()):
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
        raise Stop(f"this machine's apt sources name no suite of Debian's {release} to take {suite}'s from")
    return text


class Archive:
    """Debian's archive of a suite, as apt sees it: this machine's own apt,
    for its own release; for another, an apt of its own in
    directory/.apt-SUITE, of debian_sources() for this machine's
    architecture and the others asked, brought up to date once, when it is
    first asked."""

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
                raise Stop(f"apt-get update of {self.suite} failed: {last_line(updated.stderr)}")
            self.updated = True
        return subprocess.run([tool, *self.options, *arguments], capture_output=True, text=True, **kwargs)

    def show(self, packages):
        """Every version the suite holds of each package (name:arch, or name
        for a package of arch all), with its .deb's fields (SHA256, Size,
        Filename): one apt-cache, which takes seconds to start, for all."""
        found = {package: {} for package in packages}
        for fields in paragraphs(self.apt("apt-cache", "show", *packages).stdout):
            if "Version" not in fields or "SHA256" not in fields:
                continue
            name = fields["Package"]
            if fields.get("Architecture") != "all":
                name += f":{fields['Architecture']}"
            if name in found:
                found[name][fields["Version"]] = fields
        return found

    def where(self, entries):
        """The archive each entry stands in, by the name of the archive's
        base (debian, debian-security), from the URI apt would download it
        from: {SHA-256: archive}."""
        done = self.apt("apt-get", "download", "--print-uris", "-q", *map(pinned, entries))
        if done.returncode != 0:
            raise Stop(f"{self.suite}: apt-get download --print-uris failed: {last_line(done.stderr)}")
        bases = {}
        by_hash = {entry["sha256"]: entry for entry in entries}
        for line in done.stdout.splitlines():
            uri, _, _, digest = line.split()
            entry = by_hash[digest.removeprefix("SHA256:")]
            base = urllib.parse.unquote(uri.strip("'")).removesuffix(entry["filename"])
            bases[entry["sha256"]] = os.path.basename(base.rstrip("/"))
        return bases

    def snapshot_times(self):
        """For each archive of the suite (debian, debian-security): the time
        of the newest of its Release files the lock is read from, plus
        SNAPSHOT_LAG, as snapshot.debian.org writes a time."""
        targets = self.apt("apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE) $(FILENAME)",
                           "Created-By: Packages").stdout
        newest_release = {}
        for line in sorted(set(targets.splitlines())):
            repository, release, packages_file = line.split()
            # apt keeps a Release file beside the index, named as apt names
            # files after their URI: without the scheme, "/" as "_".
            name = re.sub(r"^\w+://", "", f"{repository}dists/{release}/InRelease").replace("/", "_")
            path = os.path.join(os.path.dirname(packages_file), name)
            if not os.path.exists(path):
                continue
            with open(path, errors="replace") as f:
                date = re.search(r"^Date: (.*)$", f.read(), re.MULTILINE)
            archive = os.path.basename(repository.rstrip("/"))
            when = email.utils.parsedate_to_datetime(date.group(1))
            newest_release[archive] = max(when, newest_release.get(archive, when))
        return {archive: (when + SNAPSHOT_LAG).astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
                for archive, when in newest_release.items()}

    def needs(self, package):
        """The packages that package needs to run, and it: (name, architecture,
        version) of each, as apt would install them on an empty system."""
        with tempfile.NamedTemporaryFile() as empty:
            done = self.apt("apt-get", "-o", f"Dir::State::status={empty.name}", "-s", "--no-install-recommends",
                            "install", package)
        found = re.findall(r"^Inst (\S+) \((\S+) .*\[(\S+)\]\)", done.stdout, re.MULTILINE)
        if done.returncode != 0 or not found:
            raise Stop(f"{self.suite} cannot give {package}:\n{done.stdout}{done.stderr}")
        return found


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1].strip() if lines else "(it said nothing)"


def archives(directory, entries):
    """An Archive of each suite that entries come from, for their architectures."""
    suites = {}
    for entry in entries:
        suites.setdefault(suite_of(entry), set()).add(entry["architecture"])
    return {suite: Archive(suite, directory, sorted(architectures - {"all"}))
            for suite, architectures in suites.items()}


# The places a locked package is taken from. Each one's fetch(entries,
# scratch) yields, for each entry, the path of the file it gives (in
# scratch, or its own where it is the cache) or None, and what it
# answered where it gave none.

class HashDirectory:
    """A directory that holds the files as DIRECTORY/sha256/HEX: the
    download cache, whose files are used where they are (what a make took
    before), or a mirror, whose files are copied first."""

    def __init__(self, directory, cache=False):
        self.directory, self.cache = directory, cache
        self.what = f"the {'download cache' if cache else 'mirror'} {directory}"

    def path(self, entry):
        return os.path.join(self.directory, "sha256", entry["sha256"])

    def fetch(self, entries, scratch):
        for entry in entries:
            path = self.path(entry)
            if not os.path.isfile(path):
                yield entry, None, "has no file of its SHA-256"
            elif self.cache:
                yield entry, path, None
            else:
                copy = tempfile.NamedTemporaryFile(dir=scratch, delete=False).name
                shutil.copyfile(path, copy)
                yield entry, copy, None


def download(url, scratch, retry_after=False):
    """url's body, into a file in scratch: its path. Where retry_after is
    set, a 429 or 503 with a Retry-After is asked again after that wait."""
    for attempt in range(SNAPSHOT_RETRIES + 1):
        try:
            with urllib.request.urlopen(url, timeout=TIMEOUT) as response, \
                    tempfile.NamedTemporaryFile(dir=scratch, delete=False) as f:
                shutil.copyfileobj(response, f)
                return f.name
        except urllib.error.HTTPError as error:
            wait = waiting(error.headers.get("Retry-After")) if error.code in (429, 503) else None
            if not retry_after or wait is None or wait > SNAPSHOT_LONGEST_WAIT or attempt == SNAPSHOT_RETRIES:
                raise
            print(f"{url}: {error.code} {error.reason}, asked to wait {wait:.0f} s, and waiting", file=sys.stderr)
            time.sleep(wait)


def waiting(retry_after):
    """The seconds a Retry-After asks: a number of them, or an HTTP date."""
    if retry_after is None:
        return None
    if retry_after.strip().isdigit():
        return float(retry_after)
    try:
        return max(0.0, (email.utils.parsedate_to_datetime(retry_after)
                         - datetime.datetime.now(datetime.timezone.utc)).total_seconds())
    except (TypeError, ValueError):
        return None


def refusal(error):
    """What a place that did not give a file answered, in a few words."""
    if isinstance(error, urllib.error.HTTPError):
        return f"HTTP {error.code} {error.reason}"
    reason = getattr(error, "reason", error)
    return f"could not be reached ({reason})"


class MirrorURL:
    """An http(s) URL that serves the files as URL/sha256/HEX."""

    def __init__(self, url):
        self.url = url.rstrip("/")
        self.what = f"the mirror {self.url}"

    def fetch(self, entries, scratch):
        for entry in entries:
            try:
                yield entry, download(f"{self.url}/sha256/{entry['sha256']}", scratch), None
            except (urllib.error.URLError, OSError) as error:
                yield entry, None, refusal(error)


class DebianArchive:
    """Debian's archive, as this machine's apt is configured (for another
    suite, its own apt): the locked versions it still holds, in one apt-get
    download a suite (and, where that fails, a look at which versions the
    suite holds, and one more for those)."""

    def __init__(self, directory):
        self.directory = directory
        self.what = "Debian's archive, as apt is configured"

    def fetch(self, entries, scratch):
        for suite, archive in archives(self.directory, entries).items():
            held = [entry for entry in entries if suite_of(entry) == suite]
            try:
                into = tempfile.mkdtemp(dir=scratch)
                done = archive.apt("apt-get", "download", "-q", *map(pinned, held), cwd=into)
                if done.returncode != 0:
                    # apt gives nothing where it lacks one: which it still holds.
                    holds = archive.show(sorted({key(entry) for entry in held}))
                    yield from ((entry, None, f"{suite} does not hold that version") for entry in held
                                if entry["version"] not in holds[key(entry)])
                    held = [entry for entry in held if entry["version"] in holds[key(entry)]]
                    if held:
                        into = tempfile.mkdtemp(dir=scratch)
                        done = archive.apt("apt-get", "download", "-q", *map(pinned, held), cwd=into)
            except Stop as stop:
                yield from ((entry, None, str(stop)) for entry in held)
                continue
            if held and done.returncode != 0:
                yield from ((entry, None, f"apt-get download failed: {last_line(done.stderr)}") for entry in held)
                continue
            # Which file is which entry's: the one of its hash, where it is
            # the lock's; the others are refused whichever they are.
            given = {sha256(os.path.join(into, name)): os.path.join(into, name) for name in os.listdir(into)}
            for entry in held:
                yield entry, given.get(entry["sha256"]), None if entry["sha256"] in given else \
                    "gave a file of another SHA-256"


class Snapshot:
    """snapshot.debian.org, or what MULTIPLY_SNAPSHOT_URL names: each
    archive as it stood at a time, /archive/ARCHIVE/TIME/POOL-PATH, at the
    lock's time for the entry's suite and archive."""

    def __init__(self, url, times):
        self.url, self.times = url.rstrip("/"), times
        self.what = f"snapshot.debian.org at the lock's times ({self.url})"
        self.last = 0.0

    def fetch(self, entries, scratch):
        unreachable = None
        for entry in entries:
            when = self.times.get(suite_of(entry), {}).get(entry.get("archive"))
            if not when or "filename" not in entry:
                yield entry, None, "the lock gives no time or pool path for it"
            elif unreachable:
                yield entry, None, unreachable
            else:
                time.sleep(max(0.0, self.last + SNAPSHOT_PACE - time.monotonic()))
                try:
                    yield entry, download(f"{self.url}/archive/{entry['archive']}/{when}/{entry['filename']}",
                                          scratch, retry_after=True), None
                except urllib.error.HTTPError as error:
                    yield entry, None, refusal(error)
                except (urllib.error.URLError, OSError) as error:
                    unreachable = refusal(error)
                    yield entry, None, unreachable
                self.last = time.monotonic()


def places(lock, directory, mirrors):
    """The places a locked package is asked of, in order."""
    named = [*mirrors, *os.environ.get("MULTIPLY_MIRRORS", "").split()]
    return [HashDirectory(cache_directory(), cache=True),
            *(MirrorURL(place) if re.match(r"^https?://", place) else HashDirectory(os.path.abspath(place))
              for place in named),
            DebianArchive(directory),
            Snapshot(os.environ.get("MULTIPLY_SNAPSHOT_URL") or SNAPSHOT_URL, lock.get("snapshots", {}))]


def what_is_wrong(path, entry):
    """Why the file at path is not entry's package, or None where it is."""
    digest = sha256(path)
    if digest != entry["sha256"]:
        return "gave a file of another SHA-256"
    fields = paragraphs(subprocess.run(["dpkg-deb", "--field", path, "Package", "Version", "Architecture"],
                                       capture_output=True, text=True).stdout)
    said = fields[0] if fields else {}
    if (said.get("Package"), said.get("Version"), said.get("Architecture")) != \
            (entry["name"], entry["version"], entry["architecture"]):
        return (f"gave {said.get('Package')} {said.get('Version')} ({said.get('Architecture')}) of its SHA-256, "
                "not the lock's package")
    return None


def gather(entries, lock, directory, mirrors=()):
    """Each entry's .deb from the first place that gives it as the lock
    says, kept in the download cache: {pinned(entry): path}. Where no
    place gives one, stops before anything is made, naming each such
    package once and what each place answered."""
    cache = HashDirectory(cache_directory(), cache=True)
    os.makedirs(os.path.join(cache.directory, "sha256"), exist_ok=True)
    wanted = {pinned(entry): entry for entry in entries}
    found, asked = {}, []
    with tempfile.TemporaryDirectory(prefix=".scratch-", dir=cache.directory) as scratch:
        for place in places(lock, directory, mirrors):
            if not wanted:
                break
            answers = collections.Counter()
            for entry, path, answer in place.fetch(list(wanted.values()), scratch):
                if path is not None:
                    answer = what_is_wrong(path, entry)
                    if answer is None:
                        if path != cache.path(entry):
                            os.chmod(path, 0o644)
                            os.replace(path, cache.path(entry))
                        found[pinned(entry)] = cache.path(entry)
                        del wanted[pinned(entry)]
                        continue
                    if path != cache.path(entry):
                        os.remove(path)
                answers[answer] += 1
            asked.append((place.what, answers))
    if wanted:
        said = "".join(f"\n  {what}: " + ("; ".join(f"{answer} ({count})" if len(wanted) > 1 else answer
                                                    for answer, count in sorted(answers.items())) or "gave them all")
                       for what, answers in asked)
        raise Stop(f"no place gives {', '.join(sorted(wanted))} as the lock says, so nothing was made. "
                   f"Asked, in this order:{said}\nEither name a mirror that holds them by SHA-256 (--mirror PLACE, "
                   "or MULTIPLY_MIRRORS; sysroot.py inputs DIR writes one, and each release publishes its own), "
                   f"or {MOVE_THE_LOCK}")
    return found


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
        fields = paragraphs(self.control)[0]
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
            raise Stop(f"no Linux platform is for {arch}: they are for {', '.join(sorted(known))}")
    wanted = roots(args.into, args.architectures)
    chosen = {name: [entry for entry in lock["sysroots"] if name in entry["sysroots"]] for name in wanted}
    for name, root in wanted.items():
        names = sorted(entry["name"] for entry in chosen[name])
        if root.linker is None and names != sorted(SYSROOT_PACKAGES + [SOURCE]) or root.linker \
                and root.linker not in names:
            raise Stop(f"the lock has no {'tree' if root.linker else 'sysroot'} {name}: {MOVE_THE_LOCK}")
    # A root is replaced only where it is one a make made: a link.
    for root in wanted.values():
        if os.path.lexists(root.path) and not os.path.islink(root.path):
            raise Stop(f"{root.path} is there and is not a sysroot that a make made (a link to one): it is left as "
                       "it is; remove it, or make the sysroots elsewhere (--into)")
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
    directory = os.path.dirname(next(iter(wanted.values())).path)
    debs = gather([entry for name in wanted for entry in chosen[name]], lock, directory, args.mirror)
    with tempfile.TemporaryDirectory() as scratch:
        unpacked = {name: Package(deb, scratch) for name, deb in debs.items()}
        for name, root in wanted.items():
            fresh = tempfile.mkdtemp(prefix=f".{name}-", dir=os.path.dirname(root.path))
            unpack([unpacked[pinned(entry)] for entry in chosen[name]], fresh)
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


def inputs(args):
    """Writes every locked package of the sysroots, the trees and the tools
    into args.directory as a mirror, with the lock beside them."""
    lock = read_lock(args.lock)
    entries = lock["sysroots"] + lock["tools"]
    debs = gather(entries, lock, default_directory(), args.mirror)
    # Laid out for anyone to read, whatever the umask: it is to be published.
    for directory in (args.directory, os.path.join(args.directory, "sha256")):
        os.makedirs(directory, exist_ok=True)
        os.chmod(directory, 0o755)
    size = 0
    for entry in entries:
        target = os.path.join(args.directory, "sha256", entry["sha256"])
        if not os.path.exists(target) or sha256(target) != entry["sha256"]:
            copy = target + ".part"
            shutil.copyfile(debs[pinned(entry)], copy)
            os.chmod(copy, 0o644)
            os.replace(copy, target)
        size += os.path.getsize(target)
    shutil.copyfile(args.lock, os.path.join(args.directory, "packages.lock.json"))
    os.chmod(os.path.join(args.directory, "packages.lock.json"), 0o644)
    print(f"{args.directory}: the {len(entries)} packages the lock pins of the sysroots, the trees and the tools, "
          f"{size / 1e6:.1f} MB, by SHA-256 (sha256/), and the lock")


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
                            f"{entry['version']}: install {pinned(entry)} (where the archive no longer holds it, "
                            f"from snapshot.debian.org at the lock's time, doc/building.md), or {MOVE_THE_LOCK}")
    found = roots(args.into)
    for name, root in found.items():
        wanted = [entry for entry in lock["sysroots"] if name in entry["sysroots"]]
        if made_from(root.path) != wanted:
            arch = next(platform["debian"] for platform in linux_platforms()
                        if name in (platform["debian"], platform["static_linker"]))
            problems.append(f"{root.path} was not made from this lock: make it again with "
                            f"python3 cmake/toolchains/sysroot.py make {arch}")
    if problems:
        raise Stop("the release is built from what packages.lock.json says, and this is not:\n  "
                   + "\n  ".join(problems))
    print(f"the compilers and the {len(found)} sysroots and trees are what the lock says")


def default_directory():
    """MULTIPLY_SYSROOTS' default, where the platforms' sysroots are."""
    return os.path.dirname(linux_platforms()[0]["sysroot"])


def held(entries):
    """What each entry's suite holds of it: {suite: {package: {version: fields}}}."""
    found = {}
    for suite, archive in archives(default_directory(), entries).items():
        found[suite] = archive.show(sorted({key(entry) for entry in entries if suite_of(entry) == suite}))
    return found


def outdated(args):
    """Prints the locked packages their suite holds in a newer version."""
    lock = read_lock()
    # (glibc-source is locked at each C library's version, which is checked.)
    entries = [entry for entry in lock["sysroots"] if entry["name"] != SOURCE] + lock["compilers"] + lock["tools"]
    holds = held(entries)
    newer = []
    for entry in entries:
        suite = suite_of(entry)
        latest = newest(holds[suite][key(entry)])
        if latest and latest != entry["version"] and newest([latest, entry["version"]]) == latest:
            newer.append(f"{key(entry)} ({suite}): {entry['version']} locked, {latest} in the archive")
    if newer:
        print("The archive holds newer versions of locked packages; a newer C library means a new release "
              f"of the static programs ({MOVE_THE_LOCK}):\n  " + "\n  ".join(sorted(set(newer))))
    else:
        print("every locked package is the newest its suite holds")


def show_archive(args):
    """Prints what each locked package's suite holds of it, as JSON: each
    version with its SHA-256."""
    lock = read_lock()
    holds = held(lock["sysroots"] + lock["compilers"] + lock["tools"])
    json.dump({suite: {package: {version: fields["SHA256"] for version, fields in versions.items()}
                       for package, versions in packages.items()} for suite, packages in holds.items()},
              sys.stdout, indent=2, sort_keys=True)
    print()


def locked(archive, name, architecture, version, fields):
    """The lock's entry of a package the archive holds (its fields as
    apt-cache shows them), but for the archive it stands in."""
    return {"name": name, "architecture": architecture, "version": version, "suite": archive.suite,
            "sha256": fields["SHA256"], "size": int(fields["Size"]), "filename": fields["Filename"]}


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
            found[package] = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Architecture} ${Version}", package],
                                            capture_output=True, text=True, check=True).stdout.split()
    holds = archive.show(sorted(name if arch == "all" else f"{name}:{arch}" for name, arch, _ in found.values()))
    entries = []
    for name, arch, version in found.values():
        fields = holds[name if arch == "all" else f"{name}:{arch}"].get(version)
        if fields is None:
            raise Stop(f"the archive no longer holds {name}:{arch} {version}, which is installed: upgrade it")
        entries.append(locked(archive, name, arch, version, fields))
    return sorted(entries, key=key)


def tool_packages(archive):
    """The newest version of each tool the archive holds, for this machine."""
    arch = machine_architecture()
    holds = archive.show([f"{name}:{arch}" for name in TOOLS])
    entries = []
    for name in TOOLS:
        versions = holds[f"{name}:{arch}"]
        if not versions:
            raise Stop(f"the archive holds no {name}:{arch}")
        version = newest(versions)
        entries.append(locked(archive, name, arch, version, versions[version]))
    return entries


def tools(args):
    """Prints each locked tool as apt installs it at the lock's version:
    name=version where this machine's archive holds it, else the path of
    its .deb, from the other places."""
    lock = read_lock()
    holds = held(lock["tools"])
    for entry in lock["tools"]:
        if entry["version"] in holds[suite_of(entry)][key(entry)]:
            print(pinned(entry))
            continue
        deb = gather([entry], lock, default_directory(), args.mirror)[pinned(entry)]
        # apt installs a file by a path that ends in .deb.
        named = os.path.join(cache_directory(), "named", f"{entry['name']}_{entry['version'].split(':')[-1]}_"
                             f"{entry['architecture']}.deb")
        os.makedirs(os.path.dirname(named), exist_ok=True)
        shutil.copyfile(deb, named)
        print(named)


def lock(args):
    directory = default_directory()
    entries = {}

    def add(root, archive, name, architecture, version, fields):
        entry = entries.setdefault((name, architecture, version, root.suite),
                                   dict(locked(archive, name, architecture, version, fields), sysroots=[]))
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
                add(root, archive, name, arch, version, holds[name if arch == "all" else f"{name}:{arch}"][version])
            continue
        holds = archive.show([f"{name}:{root.architecture}" for name in SYSROOT_PACKAGES] + SYSROOT_PACKAGES
                             + [SOURCE])
        for name in SYSROOT_PACKAGES:
            # A package of each architecture, or one for all (linux-libc-dev in Debian 13).
            architecture = root.architecture if holds[f"{name}:{root.architecture}"] else "all"
            versions = holds[f"{name}:{root.architecture}"] or holds[name]
            if not versions:
                raise Stop(f"{root.suite} holds no {name}:{root.architecture}: dpkg --add-architecture "
                           f"{root.architecture} and apt-get update, as root")
            version = newest(versions)
            add(root, archive, name, architecture, version, versions[version])
        version = next(entry["version"] for entry in entries.values()
                       if entry["name"] == "libc6-dev" and root.name in entry["sysroots"])
        if version not in holds[SOURCE]:
            raise Stop(f"{root.suite} holds no {SOURCE} {version}, the source of libc6-dev:{root.name}")
        add(root, archive, SOURCE, "all", version, holds[SOURCE][version])
    machine = suites[machine_release()]
    written = {
        "comment": "What the programs are built from; written by python3 cmake/toolchains/sysroot.py lock",
        "sysroots": sorted(entries.values(), key=lambda entry: (entry["name"], entry["architecture"],
                                                                entry["version"])),
        "compilers": compiler_packages(machine),
        "tools": tool_packages(machine),
    }
    # Where each stands: the archive of its suite, and that archive's time
    # at snapshot.debian.org.
    written["snapshots"] = {}
    for suite, archive in suites.items():
        of_suite = [entry for part in ("sysroots", "compilers", "tools") for entry in written[part]
                    if entry["suite"] == suite]
        if not of_suite:
            continue
        where = archive.where(of_suite)
        for entry in of_suite:
            entry["archive"] = where[entry["sha256"]]
        times = archive.snapshot_times()
        written["snapshots"][suite] = {name: times[name] for name in sorted({entry["archive"] for entry in of_suite})}
    with open(LOCK, "w") as f:
        json.dump(written, f, indent=2, sort_keys=True)
        f.write("\n")
    for entry in written["sysroots"]:
        if entry["name"] == "libc6-dev":
            print(f"{entry['architecture']}: the C library {entry['version']} ({entry['suite']}, {entry['archive']})")
    print(f"{LOCK}: {len(written['sysroots'])} packages of the sysroots and trees, {len(written['compilers'])} "
          f"of the compilers and {len(written['tools'])} tools, at snapshot.debian.org's "
          + ", ".join(f"{suite} {archive} {when}" for suite, times in written["snapshots"].items()
                      for archive, when in times.items())
          + "; commit it")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    into = {"help": "the directory of the sysroots, in place of MULTIPLY_SYSROOTS' default"}
    other_lock = {"default": LOCK, "help": "another lock than packages.lock.json (the tests')"}
    mirror = {"action": "append", "default": [], "metavar": "PLACE",
              "help": "a directory or http(s) URL that holds the packages as PLACE/sha256/HEX (as often as needed)"}
    made = commands.add_parser("make", help="the sysroots, from the lock")
    made.add_argument("--into", **into)
    made.add_argument("--lock", **other_lock)
    made.add_argument("--mirror", **mirror)
    made.add_argument("architectures", nargs="*", metavar="ARCH")
    given = commands.add_parser("inputs", help="every locked package of the sysroots, trees and tools, as a mirror")
    given.add_argument("--lock", **other_lock)
    given.add_argument("--mirror", **mirror)
    given.add_argument("directory", metavar="DIR")
    checked = commands.add_parser("check", help="stop where the compilers or the sysroots are not the lock's")
    checked.add_argument("--into", **into)
    checked.add_argument("--lock", **other_lock)
    commands.add_parser("outdated", help="print the locked packages the archive holds in a newer version")
    commands.add_parser("lock", help="write the lock anew from the archive's newest")
    commands.add_parser("archive", help="print what each locked package's suite holds of it, as JSON")
    installed = commands.add_parser("tools", help="print the locked tools as apt installs them")
    installed.add_argument("--mirror", **mirror)
    args = parser.parse_args()
    try:
        {"make": make, "inputs": inputs, "check": check, "outdated": outdated, "lock": lock, "archive": show_archive,
         "tools": tools}[args.command](args)
    except Stop as stop:
        sys.exit(f"sysroot.py: {stop}")


if __name__ == "__main__":
    main()
