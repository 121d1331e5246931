"""Builds the release's AUR packages as Arch users would, installs them, and checks them on their own.

    aur.py --record RECORD --work DIR RELEASE

multiply-bin.PKGBUILD, which packages the release's static tarballs, is
built by Debian's makepkg with Arch's makepkg.conf (tests/data) for each
of its architectures, as tests/builder.py's builder (a user, no network,
no terminal), with the release's tarballs given locally (SRCDEST); then:

- makepkg --printsrcinfo says what multiply-bin.SRCINFO says;
- the package of each architecture the platforms declare (their ARCH)
  gives the licenses of what its program carries (tests/licenses.py),
  and installs with pacman -r into an empty root (--arch for the other
  architectures), where it holds what this test writes down, its program
  byte for byte the tarball's; the program answers the case table
  (natively, or under the platform's emulator); pacman -R leaves none of
  its files behind;
- built twice with the same SOURCE_DATE_EPOCH, the package is the same
  bytes.

multiply.PKGBUILD, the recipe that builds the source tarball (which
recipe-arch builds and checks), names the release's source tarball by
its URL and SHA-256, and makepkg --printsrcinfo says what multiply.SRCINFO
says. V, the version, and where its files are downloaded from are the
build's record's.
"""

import filecmp
import json
import os
import re
import shutil
import tarfile

import cases
import licenses
from builder import Builder, in_root, left_behind, pacman_on
from support import Runner, command_line, fail, files_under, fresh_directory, platforms, run, sha256, skip

HERE = os.path.dirname(os.path.abspath(__file__))
# What multiply-bin installs.
LAYOUT = ["usr/bin/multiply", "usr/share/man/man1/multiply.1.gz", "usr/share/doc/multiply-bin/README",
          "usr/share/licenses/multiply-bin/LICENSE", "usr/share/licenses/multiply-bin/THIRD-PARTY-NOTICES"]


class Makepkg:
    """makepkg, as the builder, on one PKGBUILD of the release, in a directory of its own."""

    def __init__(self, builder, release, name, sources):
        self.builder = builder
        self.directory = os.path.join(builder.work, name)
        os.makedirs(self.directory)
        shutil.copy(os.path.join(release, f"{name}.PKGBUILD"), os.path.join(self.directory, "PKGBUILD"))
        self.sources = sources

    def config(self, arch):
        """Arch's makepkg.conf, for the architecture arch."""
        with open(os.path.join(HERE, "data", "makepkg.conf")) as f:
            text = f.read()
        text = re.sub(r'^CARCH=.*$', f'CARCH="{arch}"', text, flags=re.MULTILINE)
        text = re.sub(r'^CHOST=.*$', f'CHOST="{arch}-unknown-linux-gnu"', text, flags=re.MULTILINE)
        path = os.path.join(self.builder.work, f"makepkg-{arch}.conf")
        with open(path, "w") as f:
            f.write(text)
        return path

    def run(self, *arguments, arch="x86_64", epoch="1766404800"):
        environment = self.builder.environment(SRCDEST=self.sources, PKGDEST=self.directory, SOURCE_DATE_EPOCH=epoch)
        self.builder.hand_over()
        return self.builder.run(["makepkg", "--config", self.config(arch), *arguments], f"makepkg {' '.join(arguments)}",
                                self.directory, environment)


def same_srcinfo(makepkg, release, name):
    printed = makepkg.run("--printsrcinfo")
    with open(os.path.join(release, f"{name}.SRCINFO")) as f:
        written = f.read()
    if printed != written:
        fail(f"makepkg --printsrcinfo of {name}.PKGBUILD is not {name}.SRCINFO:\n{printed}\n---\n{written}")
    print(f"makepkg --printsrcinfo of {name}.PKGBUILD says what {name}.SRCINFO says")


def install_and_run(args, package, arch, machine, emulator, tarball, work):
    """pacman -r ROOT -U the package, check and run it there, and -R it."""
    root = fresh_directory(os.path.join(work, f"root-{arch}"))
    pacman = in_root(pacman_on(root, work, arch if arch != "x86_64" else None))
    run(pacman + ["-U", package], "pacman -U")
    listed = [line.split(" ", 1)[1] for line in run(pacman + ["-Ql", "multiply-bin"], "pacman -Ql").stdout.splitlines()]
    found = [path for path in files_under(root) if not path.startswith("var/lib/pacman/")]
    if found != sorted(LAYOUT):
        fail(f"multiply-bin for {arch} installed {found}, not {sorted(LAYOUT)}")
    program = os.path.join(root, LAYOUT[0])
    with tarfile.open(tarball) as archive:
        packed = archive.extractfile(f"multiply-{args.version}-Linux-{machine}/bin/multiply").read()
    with open(program, "rb") as f:
        if f.read() != packed:
            fail(f"the installed program for {arch} is not the tarball's, byte for byte")
    failed, count = cases.run_table(Runner([*emulator, program]))
    if failed or not count:
        fail(f"the installed program for {arch} failed {failed} of {count} cases")
    print(f"ok  {arch}: installed {', '.join(LAYOUT)}; the program is the tarball's, byte for byte, and answers "
          f"the {count} cases" + (f" under {emulator[0]}" if emulator else ""))
    run(pacman + ["-R", "multiply-bin"], "pacman -R")
    left = left_behind(root, listed)
    if left:
        fail(f"pacman -R left {left}")


def architectures():
    """Each of multiply-bin's architectures, as the platforms declare them
    (their ARCH): the machine its tarball is named for, and what runs its
    programs here (the platform's emulator, if it has one)."""
    return {p["arch"]: (p["download"].removeprefix("Linux-"), [p["emulator"]] if p["emulator"] else [])
            for p in platforms.declared() if p["arch"]}


def main():
    args = command_line(__doc__, "--record", "--work", "release")
    with open(args.record) as f:
        project = json.load(f)["project"]
    args.version, args.downloads = project["version"], project["downloads"]
    arches = architectures()
    emulators = sorted({emulator for _, emulator in arches.values() for emulator in emulator})
    missing = [tool for tool in ("makepkg", "pacman", "bsdtar", "fakeroot", "zstd", *emulators)
               if not shutil.which(tool)]
    if missing:
        skip(f"{', '.join(missing)} {'is' if len(missing) == 1 else 'are'} not installed")
    release = os.path.abspath(args.release)
    builder = Builder(args.work)
    sources = os.path.join(builder.work, "sources")
    os.makedirs(sources)
    for name in os.listdir(release):
        if name.endswith(".tar.gz"):
            shutil.copy(os.path.join(release, name), sources)

    binary = Makepkg(builder, release, "multiply-bin", sources)
    same_srcinfo(binary, release, "multiply-bin")
    for arch, (machine, emulator) in arches.items():
        binary.run("--nodeps", "--force", arch=arch)
        package = os.path.join(binary.directory, f"multiply-bin-{args.version}-1-{arch}.pkg.tar.zst")
        if not os.path.exists(package):
            fail(f"makepkg made no {os.path.basename(package)}")
        info = run(["bsdtar", "-xOf", package, ".PKGINFO"], "bsdtar -xOf .PKGINFO").stdout
        said = re.findall(r"^license = (.+)$", info, re.MULTILINE)
        if said != licenses.LINUX:
            fail(f"multiply-bin for {arch} gives the licenses {said}, not {licenses.LINUX}: what its program carries")
        tarball = os.path.join(release, f"multiply-{args.version}-Linux-{machine}.tar.gz")
        install_and_run(args, package, arch, machine, emulator, tarball, builder.work)
    # The same sources and SOURCE_DATE_EPOCH give the same package.
    first = os.path.join(builder.work, "first.pkg.tar.zst")
    package = os.path.join(binary.directory, f"multiply-bin-{args.version}-1-x86_64.pkg.tar.zst")
    shutil.copy(package, first)
    binary.run("--nodeps", "--force", "--cleanbuild")
    if not filecmp.cmp(first, package, shallow=False):
        fail("multiply-bin, built twice with the same SOURCE_DATE_EPOCH, is not the same bytes")
    print("multiply-bin, built twice with the same SOURCE_DATE_EPOCH, is the same bytes")

    source = Makepkg(builder, release, "multiply", sources)
    same_srcinfo(source, release, "multiply")
    with open(os.path.join(source.directory, "PKGBUILD")) as f:
        recipe = f.read()
    tarball = f"multiply-{args.version}.tar.gz"
    url = f"{args.downloads}/{args.version}/{tarball}"
    if f'source=("{url}")' not in recipe or f"sha256sums=('{sha256(os.path.join(release, tarball))}')" not in recipe:
        fail(f"multiply.PKGBUILD does not name the release's {tarball} by its URL {url} and SHA-256")
    print(f"multiply.PKGBUILD names {url}, by its SHA-256")


if __name__ == "__main__":
    main()
