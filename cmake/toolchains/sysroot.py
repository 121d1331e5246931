#!/usr/bin/python3
"""Makes the Linux platforms' sysroots and tool trees from the lock, and keeps the lock.

    python3 sysroot.py COMMAND ...   (python3 sysroot.py --help lists them)

packages.lock.json, beside this script, pins what the programs are built
from: the packages of the sysroots and of the static linkers' trees, the
compiler packages whose runtime libraries go into the programs, and the
tools whose version decides the release's bytes, each with its SHA-256,
and a time at which snapshot.debian.org holds each suite's.
doc/building.md ("Sysroots and the lock") says what each command does.

apt fetches every file, with apts of its own beside the sysroots where
this machine's will not do; it must know the architectures (as root,
once: dpkg --add-architecture ARCH, then apt-get update).
"""

import argparse
import collections
import contextlib
import datetime
import email.utils
import fcntl
import functools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from platform import freedesktop_os_release

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import platforms  # noqa: E402 (cmake/platforms.py)
from platforms import sha256  # noqa: E402

# Debian's modules are Debian's python3's: a python3 of a version manager,
# first on PATH, has none of them, so the script runs itself under Debian's.
DEBIAN_PYTHON = "/usr/bin/python3"
# Where Debian's has none either, what needs no apt still runs (--help,
# check, tool, and make's refusals); the rest stops (COMMANDS).
WITHOUT_DEBIAN = None
try:
    import apt_pkg
    from aptsources.sourceslist import SourcesList
    from debian.deb822 import Deb822, Release
    apt_pkg.init()
except ImportError as error:
    if os.path.exists(DEBIAN_PYTHON) and not os.path.samefile(sys.executable or DEBIAN_PYTHON, DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(__file__), *sys.argv[1:]])
    WITHOUT_DEBIAN = (f"this needs Debian's python3 with python3-apt and python3-debian ({error}): apt-get install "
                      "python3-apt python3-debian")

LOCK = platforms.lock()
SYSROOT_PACKAGES = ["libc6", "libc6-dev", "linux-libc-dev"]
SOURCE = "glibc-source"
# What the link takes from a compiler's own files: the C++ runtime, GCC's,
# and on Windows mingw-w64's start-up code. The packages that hold them
# are the compiler packages the lock records.
RUNTIME_FILES = ["libstdc++.a", "libgcc_eh.a", "crt2.o"]
# The tools whose version decides the release's bytes beyond the build's:
# osslsigncode's signatures differ from one version to another.
TOOLS = ["osslsigncode"]
MOVE_THE_LOCK = ("move the lock to what the archive holds now: python3 cmake/toolchains/sysroot.py lock, and "
                 "commit cmake/toolchains/packages.lock.json")
SNAPSHOT_URL = "https://snapshot.debian.org"
# snapshot.debian.org asks to be used gently: apt asks it one request at
# a time, and again after a 429 (doc/building.md says how).
SNAPSHOT_APT = {"Acquire::http::Pipeline-Depth": "0", "Acquire::https::Pipeline-Depth": "0",
                "Acquire::Retries": "3"}
# The lock's time for an archive: this long after its newest Release file
# that the lock read (doc/building.md says why).
SNAPSHOT_LAG = datetime.timedelta(hours=12)


class Stop(Exception):
    """What stops the command, said once by main()."""


def debian_modules():
    if WITHOUT_DEBIAN:
        raise Stop(WITHOUT_DEBIAN)


@functools.cache
def linux_platforms():
    """The Linux platforms, with every fact each declares."""
    return [platform for platform in platforms.declared() if platform["debian"]]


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


def apt_name(name, architecture):
    """A package as apt names it: name:arch, or name alone for arch all."""
    return name if architecture == "all" else f"{name}:{architecture}"


def key(entry):
    return apt_name(entry["name"], entry["architecture"])


def pinned(entry):
    """A package at its locked version, as apt names it: name:arch=version."""
    return f"{key(entry)}={entry['version']}"


def read_lock(path=LOCK):
    with open(path) as f:
        return json.load(f)


def cache_directory():
    """The download cache: $XDG_CACHE_HOME, else ~/.cache, /multiply/debs."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "multiply", "debs")


def newest(versions):
    """The newest of Debian version strings, as dpkg orders them."""
    return max(versions, key=functools.cmp_to_key(apt_pkg.version_compare), default=None)


def paragraphs(text):
    """The paragraphs of a deb822 text (apt's and dpkg's), as dicts."""
    return [dict(paragraph) for paragraph in Deb822.iter_paragraphs(text.splitlines(keepends=True))]


def apt_said(done):
    """What apt said went wrong, in a few words: why it could not fetch the
    first file it could not (the line below its Err:), or its first error."""
    lines = (done.stdout + done.stderr).splitlines()
    reasons = [below.strip() for line, below in zip(lines, lines[1:]) if line.startswith("Err:") and below[:1] == " "]
    errors = [line for line in lines if line.startswith("E: ")]
    return (reasons or errors or [line for line in lines if line.strip()] or ["(it said nothing)"])[0]


# A root that make makes: a platform's sysroot, named by its Debian
# architecture, or its static linker's tree, named by the package (linker).
Root = collections.namedtuple("Root", "name path suite architecture linker", defaults=[None])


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


def debian_sources():
    """This machine's apt sources of its release's suites (bookworm,
    bookworm-security, ...), in either form: [(URI, suites, Signed-By)]."""
    release = machine_release()
    found = []
    for entry in SourcesList(withMatcher=False, deb822=True):
        if entry.invalid or entry.disabled:
            continue
        if hasattr(entry, "section"):  # the deb822 form
            types, uris, suites = entry.types, entry.uris, entry.suites
            signed_by = entry.section.get("Signed-By")
        else:
            types, uris, suites, signed_by = [entry.type], [entry.uri], [entry.dist], None
        if "deb" in types and suites and all(name == release or name.startswith(release + "-") for name in suites):
            found += [(uri, suites, signed_by) for uri in uris]
    if not found:
        raise Stop(f"this machine's apt sources name no suite of Debian's {release}")
    return found


def archive_name(uri):
    """The archive of a source's URI, by its base's name: debian, debian-security."""
    return uri.rstrip("/").rsplit("/", 1)[-1]


class Apt:
    """An apt to fetch and read packages with: this machine's own (sources
    None), or one of its own in directory/.apt-NAME, of sources [(URI,
    suites, Signed-By)], brought up to date when first asked. Its
    configuration is its own apt.conf (APT_CONFIG, which python3-apt reads
    too), so nothing of this machine's apt changes; apt.conf.d, a proxy
    say, still holds."""

    def __init__(self, suite, what, name=None, sources=None, directory=None, architectures=(), settings=None):
        self.suite, self.what, self.configuration, self.environment, self.unreachable = suite, what, None, None, None
        self.updated, self.options = sources is None, []
        # apt reads the index of every architecture it is given, each call,
        # seconds for ten: this machine's is given those asked for alone.
        given = ",".join(sorted({machine_architecture(), *architectures}))
        if sources is None:
            self.options = [f"-oAPT::Architectures={given}"] if architectures else []
            return
        settings = settings or {}
        state = os.path.join(directory, f".apt-{name}")
        for part in ("lists/partial", "cache/archives/partial", "parts", "preferences.d"):
            os.makedirs(os.path.join(state, part), exist_ok=True)
        with open(os.path.join(state, "sources.sources"), "w") as f:
            for uri, suites, signed_by in sources:
                fields = {"Types": "deb", "URIs": uri, "Suites": " ".join(suites), "Components": "main",
                          **({"Signed-By": signed_by} if signed_by else {}), **settings.get("source", {})}
                f.write(Deb822(fields).dump() + "\n")
        open(os.path.join(state, "status"), "a").close()
        configuration = {
            "Dir::Etc::SourceList": os.path.join(state, "sources.sources"),
            "Dir::Etc::SourceParts": os.path.join(state, "parts"),
            "Dir::Etc::Preferences": os.path.join(state, "preferences"),
            "Dir::Etc::PreferencesParts": os.path.join(state, "preferences.d"),
            "Dir::State": state, "Dir::State::status": os.path.join(state, "status"),
            "Dir::Cache": os.path.join(state, "cache"), "APT::Architecture": machine_architecture(),
            "APT::Architectures": given,
            "Acquire::Languages": "none", **settings.get("apt", {})}
        self.configuration = os.path.join(state, "apt.conf")
        with open(self.configuration, "w") as f:
            f.write("".join(f'{option} "{value}";\n' for option, value in configuration.items()))
        self.environment = dict(os.environ, APT_CONFIG=self.configuration)

    def tool(self, tool, *arguments, **kwargs):
        # As root, apt would fetch as its own user, who cannot write in a
        # directory of root's own.
        sandbox = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
        return subprocess.run([tool, *sandbox, *self.options, *arguments], capture_output=True, text=True,
                              env=self.environment, **kwargs)

    def run(self, tool, *arguments, **kwargs):
        """One of apt's tools, asked of this apt, brought up to date first.
        Where that fails, as where an index could not be fetched, it stops
        with what apt said: a missing index is no answer."""
        if not self.updated and not self.unreachable:
            updated = self.tool("apt-get", "update", "-q", "--error-on=any")
            if updated.returncode != 0:
                self.unreachable = f"apt could not fetch its index ({apt_said(updated)})"
            self.updated = True
        if self.unreachable:
            raise Stop(self.unreachable)
        return self.tool(tool, *arguments, **kwargs)

    def show(self, packages):
        """Every version this apt knows of each package (name:arch, or name
        for a package of arch all), with its index's fields (SHA256, Size,
        Filename): one apt-cache, which can take seconds to start, for all."""
        found = {package: {} for package in packages}
        for fields in paragraphs(self.run("apt-cache", "show", *packages).stdout):
            if "Version" not in fields or "SHA256" not in fields:
                continue
            name = apt_name(fields["Package"], fields.get("Architecture"))
            if name in found:
                found[name][fields["Version"]] = fields
        return found

    def fetch(self, entries, scratch):
        """The place's answer for each entry: the locked versions its index
        holds, in one apt-get download."""
        try:
            holds = self.show(sorted({key(entry) for entry in entries}))
        except Stop as stop:
            yield from ((entry, None, str(stop)) for entry in entries)
            return
        held = [entry for entry in entries if entry["version"] in holds[key(entry)]]
        yield from ((entry, None, "its index holds no such version") for entry in entries if entry not in held)
        if not held:
            return
        into = tempfile.mkdtemp(dir=scratch)
        done = self.run("apt-get", "download", "-q", *map(pinned, held), cwd=into)
        if done.returncode != 0:
            yield from ((entry, None, f"apt could not fetch it ({apt_said(done)})") for entry in held)
            return
        # Which file is which entry's: the one of its hash, where it is
        # the lock's; the others are refused whichever they are.
        given = {sha256(os.path.join(into, name)): os.path.join(into, name) for name in os.listdir(into)}
        for entry in held:
            yield entry, given.get(entry["sha256"]), None if entry["sha256"] in given else \
                "gave a file of another SHA-256"

    def where(self, entries):
        """The archive each entry stands in (debian, debian-security), from
        the URI apt would fetch it from: {SHA-256: archive}."""
        done = self.run("apt-get", "download", "--print-uris", "-q", *map(pinned, entries))
        if done.returncode != 0:
            raise Stop(f"{self.what}: apt-get download --print-uris failed: {apt_said(done)}")
        bases = {}
        for line in done.stdout.splitlines():
            uri, _, _, digest = line.split()
            bases[digest.removeprefix("SHA256:")] = archive_name(uri.strip("'").split("/pool/")[0])
        return bases

    def snapshot_times(self):
        """For each archive of this apt's sources (debian, debian-security):
        the Date of the newest of its Release files, as python3-debian reads
        it from apt's lists, plus SNAPSHOT_LAG, as snapshot.debian.org
        writes a time."""
        targets = paragraphs(self.run("apt-get", "indextargets", "Created-By: Packages").stdout)
        lists = self.run("apt-config", "shell", "LISTS", "Dir::State::lists/d").stdout
        lists = re.fullmatch(r"LISTS='(.*)'\s*", lists).group(1)
        newest_release = {}
        for base, repository in sorted({(target["Base-URI"], target["Repo-URI"]) for target in targets}):
            for name in ("InRelease", "Release"):
                path = os.path.join(lists, apt_pkg.uri_to_filename(base + name))
                if os.path.exists(path):
                    with open(path) as f:
                        when = email.utils.parsedate_to_datetime(Release(f)["Date"])
                    archive = archive_name(repository)
                    newest_release[archive] = max(when, newest_release.get(archive, when))
                    break
        return {archive: (when + SNAPSHOT_LAG).astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
                for archive, when in newest_release.items()}

    def needs(self, package):
        """The packages that package needs to run, and it: (name, version,
        architecture) of each, as apt would install them on an empty
        system (python3-apt's resolver, with an empty status)."""
        self.run("apt-get", "check")  # brought up to date
        if self.configuration:
            apt_pkg.read_config_file(apt_pkg.config, self.configuration)
        with tempfile.NamedTemporaryFile() as empty:
            apt_pkg.config.set("Dir::State::status", empty.name)
            apt_pkg.init_system()
            cache = apt_pkg.Cache(None)
        depcache = apt_pkg.DepCache(cache)
        name, _, architecture = package.partition(":")
        depcache.mark_install(cache[name, architecture])
        if depcache.broken_count:
            raise Stop(f"{self.what} cannot give {package}: what it needs cannot be installed")
        return sorted((found.name, depcache.get_candidate_ver(found).ver_str, found.architecture)
                      for found in cache.packages if depcache.marked_install(found))


def archive_apts(directory, entries):
    """An Apt of Debian's archive for each suite that entries come from,
    for their architectures: this machine's own for its release, one of
    its own for another suite."""
    suites = {}
    for entry in entries:
        suites.setdefault(entry["suite"], set()).add(entry["architecture"])
    found = {}
    for suite, architectures in suites.items():
        if suite == machine_release():
            found[suite] = Apt(suite, f"{suite}, as this machine's apt has it",
                               architectures=sorted(architectures - {"all"}))
        else:
            sources = [(uri, [suite + name[len(machine_release()):] for name in suites_of], signed_by)
                       for uri, suites_of, signed_by in debian_sources()]
            found[suite] = Apt(suite, suite, suite, sources, directory, sorted(architectures - {"all"}))
    return found


def snapshot_apts(lock, directory, entries):
    """An Apt of snapshot.debian.org (or what MULTIPLY_SNAPSHOT_URL names)
    for each suite that entries come from: this machine's sources of the
    archives they stand in, at the lock's times, which apt may take for
    valid long after they expire. Their Release files are checked with
    the keys apt checks Debian's with, or MULTIPLY_SNAPSHOT_KEYRING's."""
    url = (os.environ.get("MULTIPLY_SNAPSHOT_URL") or SNAPSHOT_URL).rstrip("/")
    keyring = os.environ.get("MULTIPLY_SNAPSHOT_KEYRING")
    found = {}
    for suite in sorted({entry["suite"] for entry in entries}):
        of_suite = [entry for entry in entries if entry["suite"] == suite]
        times = lock.get("snapshots", {}).get(suite, {})
        sources = [(f"{url}/archive/{archive_name(uri)}/{times[archive_name(uri)]}/",
                    [suite + name[len(machine_release()):] for name in suites], keyring or signed_by)
                   for uri, suites, signed_by in debian_sources()
                   if archive_name(uri) in times and any(entry.get("archive") == archive_name(uri)
                                                         for entry in of_suite)]
        if sources:
            found[suite] = Apt(suite, f"{suite} at the lock's times", f"snapshot-{suite}", sources, directory,
                               sorted({entry["architecture"] for entry in of_suite} - {"all"}),
                               {"source": {"Check-Valid-Until": "no"}, "apt": SNAPSHOT_APT})
    return found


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


class MirrorURL:
    """An http(s) URL that serves the files as URL/sha256/HEX, which apt
    fetches (apt-helper download-file), each checked against its hash."""

    def __init__(self, url):
        self.url = url.rstrip("/")
        self.what = f"the mirror {self.url}"

    def fetch(self, entries, scratch):
        into = tempfile.mkdtemp(dir=scratch)
        asked = [(entry, f"{self.url}/sha256/{entry['sha256']}", os.path.join(into, entry["sha256"]))
                 for entry in entries]
        done = Apt(None, "this machine's apt").tool("/usr/lib/apt/apt-helper", "download-file", *(
            part for entry, url, path in asked for part in (url, path, f"SHA256:{entry['sha256']}")))
        lines = done.stdout.splitlines()
        failures = {line.split(" ", 1)[-1]: below.strip() for line, below in zip(lines, lines[1:])
                    if line.startswith("Err:")}
        for entry, url, path in asked:
            if os.path.isfile(path) and url not in failures:
                yield entry, path, None
            else:
                yield entry, None, f"apt could not fetch it ({failures.get(url) or apt_said(done)})"


class Apts:
    """A place of one Apt a suite (Debian's archive, or snapshot.debian.org),
    each asked for its suite's entries."""

    def __init__(self, what, apts):
        self.what, self.apts = what, apts

    def fetch(self, entries, scratch):
        for suite, apt in self.apts().items():
            of_suite = [entry for entry in entries if entry["suite"] == suite]
            yield from ((entry, path, answer and f"{suite}: {answer}")
                        for entry, path, answer in apt.fetch(of_suite, scratch))
        asked = self.apts().keys()
        yield from ((entry, None, f"{entry['suite']}: the lock gives no time or archive for it")
                    for entry in entries if entry["suite"] not in asked)


def places(lock, directory, mirrors, entries):
    """The places a locked package is asked of, in order."""
    named = [*mirrors, *os.environ.get("MULTIPLY_MIRRORS", "").split()]
    snapshot = (os.environ.get("MULTIPLY_SNAPSHOT_URL") or SNAPSHOT_URL).rstrip("/")
    return [HashDirectory(cache_directory(), cache=True),
            *(MirrorURL(place) if re.match(r"^https?://", place) else HashDirectory(os.path.abspath(place))
              for place in named),
            Apts("Debian's archive, as apt is configured",
                 functools.cache(lambda: archive_apts(directory, entries))),
            Apts(f"snapshot.debian.org at the lock's times ({snapshot})",
                 functools.cache(lambda: snapshot_apts(lock, directory, entries)))]


def what_is_wrong(path, entry):
    """Why the file at path is not entry's package, or None where it is."""
    if sha256(path) != entry["sha256"]:
        return "gave a file of another SHA-256"
    said = [(paragraphs(subprocess.run(["dpkg-deb", "--field", path, "Package", "Version", "Architecture"],
                                       capture_output=True, text=True).stdout) or [{}])[0].get(field)
            for field in ("Package", "Version", "Architecture")]
    if said != [entry["name"], entry["version"], entry["architecture"]]:
        return f"gave {said[0]} {said[1]} ({said[2]}) of its SHA-256, not the lock's package"
    return None


@contextlib.contextmanager
def gathered(entries, lock, directory, mirrors=()):
    """Each entry's .deb from the first place that gives it as the lock
    says, kept in the download cache: {pinned(entry): path}. Where the
    cache cannot be written (another user's), it is read all the same, and
    what is fetched is kept in a directory of this make's own until it
    ends. Where no place gives one, stops before anything is made, naming
    each such package once and what each place answered."""
    cache = HashDirectory(cache_directory(), cache=True)
    try:
        os.makedirs(os.path.join(cache.directory, "sha256"), exist_ok=True)
        kept = tempfile.TemporaryDirectory(prefix=".scratch-", dir=cache.directory)
        keep = cache.directory
    except OSError as error:
        print(f"sysroot.py: the download cache {cache.directory} cannot be written ({error.strerror}): it is "
              "read, and what is fetched is not kept", file=sys.stderr)
        kept = tempfile.TemporaryDirectory(prefix="multiply-debs-")
        keep = kept.name
        os.makedirs(os.path.join(keep, "sha256"))
    wanted = {pinned(entry): entry for entry in entries}
    found, asked = {}, []
    with kept as scratch:
        for place in places(lock, directory, mirrors, entries):
            if not wanted:
                break
            answers = collections.Counter()
            for entry, path, answer in place.fetch(list(wanted.values()), scratch):
                if path is not None:
                    answer = what_is_wrong(path, entry)
                    target = os.path.join(keep, "sha256", entry["sha256"])
                    if answer is None:
                        if path != cache.path(entry):
                            os.chmod(path, 0o644)
                            os.replace(path, target)
                        found[pinned(entry)] = target if path != cache.path(entry) else path
                        del wanted[pinned(entry)]
                        continue
                    if path != cache.path(entry):
                        os.remove(path)
                answers[answer] += 1
            asked.append((place.what, answers))
        if wanted:
            said = "".join(f"\n  {what}: " + ("; ".join(f"{answer} ({count})" if len(wanted) > 1 else answer
                                                        for answer, count in sorted(answers.items()))
                                               or "gave them all")
                           for what, answers in asked)
            raise Stop(f"no place gives {', '.join(sorted(wanted))} as the lock says, so nothing was made. "
                       f"Asked, in this order:{said}\nEither name a mirror that holds them by SHA-256 (--mirror "
                       "PLACE, or MULTIPLY_MIRRORS; sysroot.py inputs DIR writes one, and each release publishes "
                       f"its own), or {MOVE_THE_LOCK}")
        yield found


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
        self.name = fields["Package"] + (f":{fields['Architecture']}" if fields.get("Multi-Arch") == "same" else "")


def unpack(packages, root):
    """Puts packages into root, with a dpkg database that lists them and
    their files, as installed."""
    # dpkg cannot write this record itself: dpkg --root --force-not-root
    # runs each package's preinst, and libc6's sources this machine's
    # debconf, which fails outside a chroot (exit status 2).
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
    debian_modules()
    with gathered([entry for name in wanted for entry in chosen[name]], lock, directory, args.mirror) as debs, \
            tempfile.TemporaryDirectory() as scratch:
        unpacked = {name: Package(deb, scratch) for name, deb in debs.items()}
        for name, root in wanted.items():
            fresh = tempfile.mkdtemp(prefix=f".{name}-", dir=os.path.dirname(root.path))
            unpack([unpacked[pinned(entry)] for entry in chosen[name]], fresh)
            with open(os.path.join(fresh, "lock.json"), "w") as f:
                json.dump(chosen[name], f, indent=2, sort_keys=True)
                f.write("\n")
            os.chmod(fresh, 0o755)
            take_place(root.path, fresh)
            libc = next((entry["version"] for entry in chosen[name] if entry["name"] == "libc6"), None)
            print(f"{root.path}: " + (f"{root.suite}'s {root.linker} and what it needs to run" if root.linker else
                                      f"Debian's C library {libc} ({root.suite}) for {name}") + ", as the lock says")


def inputs(args):
    """Writes every locked package of the sysroots, the trees and the tools
    into args.directory as a mirror, with the lock beside them."""
    lock = read_lock(args.lock)
    entries = lock["sysroots"] + lock["tools"]
    # Laid out for anyone to read, whatever the umask: it is to be published.
    for directory in (args.directory, os.path.join(args.directory, "sha256")):
        os.makedirs(directory, exist_ok=True)
        os.chmod(directory, 0o755)
    size = 0
    with gathered(entries, lock, default_directory(), args.mirror) as debs:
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


def tool(args):
    """Stops where the program is not the locked tool's version: its
    package's, where dpkg installed its file, else the version it says of
    itself (PROGRAM --version), against the lock's upstream version."""
    entry = next((entry for entry in read_lock(args.lock)["tools"] if entry["name"] == args.name), None)
    if entry is None:
        raise Stop(f"the lock pins no tool {args.name}")
    owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(args.program)], capture_output=True, text=True)
    if owner.returncode == 0 and owner.stdout.startswith(f"{args.name}: "):
        wanted = entry["version"]
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", args.name], capture_output=True,
                                   text=True).stdout
    else:
        wanted = re.sub(r"^[0-9]+:|-[^-]*$", "", entry["version"])
        said = subprocess.run([args.program, "--version"], capture_output=True, text=True).stdout
        installed = next(iter(re.findall(rf"^{re.escape(args.name)} ([^, \n]+)", said)), "of no version it says")
    if installed != wanted:
        raise Stop(f"{args.name} ({args.program}) is {installed}, and the lock says {entry['version']}: the release's "
                   f"bytes depend on its version. Install {pinned(entry)}, or {MOVE_THE_LOCK}")


def default_directory():
    """MULTIPLY_SYSROOTS' default, where the platforms' sysroots are."""
    return os.path.dirname(linux_platforms()[0]["sysroot"])


def held(entries):
    """What each entry's suite holds of it: {suite: {package: {version: fields}}}."""
    return {suite: apt.show(sorted({key(entry) for entry in entries if entry["suite"] == suite}))
            for suite, apt in archive_apts(default_directory(), entries).items()}


def outdated(args):
    """Prints the locked packages their suite holds in a newer version."""
    lock = read_lock()
    # (glibc-source is locked at each C library's version, which is checked.)
    entries = [entry for entry in lock["sysroots"] if entry["name"] != SOURCE] + lock["compilers"] + lock["tools"]
    holds = held(entries)
    newer = []
    for entry in entries:
        suite = entry["suite"]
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
    for compiler in dict.fromkeys(platform["compiler"] for platform in platforms.declared()):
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
    holds = archive.show(sorted(apt_name(name, arch) for name, arch, _ in found.values()))
    entries = []
    for name, arch, version in found.values():
        fields = holds[apt_name(name, arch)].get(version)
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
        if entry["version"] in holds[entry["suite"]][key(entry)]:
            print(pinned(entry))
            continue
        # apt installs a file by a path that ends in .deb, which must stay
        # after this command.
        named = os.path.join(cache_directory(), "named", f"{entry['name']}_{entry['version'].split(':')[-1]}_"
                             f"{entry['architecture']}.deb")
        os.makedirs(os.path.dirname(named), exist_ok=True)
        with gathered([entry], lock, default_directory(), args.mirror) as debs:
            shutil.copyfile(debs[pinned(entry)], named)
        print(named)


def lock(args):
    directory = default_directory()
    entries = {}

    def add(root, archive, name, architecture, version, fields):
        entry = entries.setdefault((name, architecture, version, root.suite),
                                   dict(locked(archive, name, architecture, version, fields), sysroots=[]))
        entry["sysroots"].append(root.name)

    every = roots(None).values()
    suites = archive_apts(directory, [{"suite": root.suite, "architecture": root.architecture} for root in every]
                          + [{"suite": machine_release(), "architecture": machine_architecture()}])
    for root in every:
        archive = suites[root.suite]
        if root.linker:
            needed = archive.needs(f"{root.linker}:{root.architecture}")
            holds = archive.show([apt_name(name, arch) for name, _, arch in needed])
            for name, version, arch in needed:
                add(root, archive, name, arch, version, holds[apt_name(name, arch)][version])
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


# Each command: its function, what it does, its options and arguments (of
# OPTIONS), and whether it needs Debian's python3-apt and python3-debian.
COMMANDS = {
    "make": (make, "the sysroots, from the lock", ["--into", "--lock", "--mirror", "architectures"], False),
    "inputs": (inputs, "every locked package of the sysroots, trees and tools, as a mirror",
               ["--lock", "--mirror", "directory"], True),
    "check": (check, "stop where the compilers or the sysroots are not the lock's", ["--into", "--lock"], False),
    "tool": (tool, "stop where a program is not the locked tool's version", ["--lock", "name", "program"], False),
    "outdated": (outdated, "print the locked packages the archive holds in a newer version", [], True),
    "lock": (lock, "write the lock anew from the archive's newest", [], True),
    "archive": (show_archive, "print what each locked package's suite holds of it, as JSON", [], True),
    "tools": (tools, "print the locked tools as apt installs them", ["--mirror"], True),
}
OPTIONS = {
    "--into": {"help": "the directory of the sysroots, in place of MULTIPLY_SYSROOTS' default"},
    "--lock": {"default": LOCK, "help": "another lock than packages.lock.json (the tests')"},
    "--mirror": {"action": "append", "default": [], "metavar": "PLACE",
                 "help": "a directory or http(s) URL that holds the packages as PLACE/sha256/HEX (as often as needed)"},
    "architectures": {"nargs": "*", "metavar": "ARCH"},
    "directory": {"metavar": "DIR"}, "name": {"metavar": "NAME"}, "program": {"metavar": "PROGRAM"},
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    for name, (_, what, arguments, _) in COMMANDS.items():
        command = commands.add_parser(name, help=what)
        for argument in arguments:
            command.add_argument(argument, **OPTIONS[argument])
    args = parser.parse_args()
    function, _, _, needs_debian = COMMANDS[args.command]
    try:
        if needs_debian:
            debian_modules()
        function(args)
    except Stop as stop:
        sys.exit(f"sysroot.py: {stop}")
    except OSError as error:
        # A directory it cannot write, a file it cannot read: said in a line.
        sys.exit(f"sysroot.py: {error}")


if __name__ == "__main__":
    main()
