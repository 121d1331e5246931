"""Builds and tests multiply in fresh Debian roots, as a newcomer and as a build daemon would.

    clean_root.py --scenario readme|readme-trixie|debian --work DIR --cache DIR --record RECORD SOURCE
    clean_root.py --skips

Each root is a fresh minimal Debian of this machine's release, made by
mmdebstrap from Debian's archive as this machine reaches it (its own apt
sources), as root; its downloads are kept in DIR of --cache, which the
roots share. Commands run in a root made the root of a mount and process
namespace of their own (pivot_root), or in a plain chroot of it, as
pbuilder and schroot build (where no user namespace can be made), either
with /proc and this machine's /dev (its pseudo-terminals among them), as
root or as a plain user of the root.
The project's own setting MULTIPLY_NO_SKIP is not passed on: in a root,
a test whose tool is missing skips, and the console says why.

readme: in a minimal root (mmdebstrap's minbase), as root, README's
  Debian install line as README writes it (read from README, "sudo"
  left out: the root runs it as root; apt answers yes, as a person
  would); then, as a plain user, in the source tarball unpacked in their
  home, README's build-and-run command, to which the program must answer
  2.5 and 4 with its product, README's test command and the plain-CMake
  line; then, as root, in the tarball unpacked in /build, README's test
  command in a plain chroot of the root. All must pass; the tests that
  skip must be those this test writes down (SKIPS_AFTER_README, with
  the packages that would run them), each with its reason on the
  console. --skips prints them in README's words, which
  cmake/documents.py writes into README.

readme-trixie: the same in a minimal root of Debian 13 (trixie, today's
  stable: GCC 14, CMake 3.31, Python 3.13), from the same mirrors as this
  machine's sources: README's install line as root, then README's lines
  as a plain user with Debian 13's umask for a user, 002; then, with
  locales, dpkg-dev, file, lintian and git installed too, the test command
  again, which then skips nothing. Last, the amd64 .deb (this machine's
  architecture's) as the release makes it (cpack of that platform's build,
  which its record names, in the records' directory beside RECORD) is
  installed there with apt, answers, and is purged, leaving none of its
  files.

debian: the Debian recipe as a build daemon builds it. The packager's
  command writes the recipes in the unpacked source tarball (here, with
  this machine's tools) and dpkg-source -b makes the source package;
  then, in a root with build-essential alone (mmdebstrap's buildd), apt-get
  build-dep of the .dsc as root, and dpkg-buildpackage as a plain user
  without network (a network namespace of its own), whose check step
  must pass the program's behaviour tests, skipping only memcheck
  (valgrind is no build dependency). lintian --pedantic must have
  nothing to say of the .changes, the .dsc and the .debs (but what the
  recipe's overrides name, each with its reason). The .deb is checked on
  its own (its files, its Depends, its program and notices, its copyright
  file's license), then installed with apt into another minimal root,
  run there, and purged, leaving none of its files; and the autopkgtest
  is run there by autopkgtest itself (its null runner, in the root), on
  the .deb, passing the behaviour tests, its skips shown.
"""

import glob
import json
import os
import platform
import re
import shutil
import sys
import tarfile

import licenses
import recipes
import results
from builder import closed_to_others, source_tarball
from model import PROMPTS
from readme import check_suite, readme_commands
from support import command_line, extract, fail, fresh_directory, run, skip

# The tests that skip after README's install line, and the packages that
# would run them: README says so (--skips writes its words, which
# cmake/documents.py puts there).
SKIPS_AFTER_README = {"robust-decimal-comma-locale": ("locales",), "package-deb": ("dpkg-dev", "file"),
                      "lintian": ("lintian",), "source-tarball": ("git",)}
NOBODY = 65534
USER = "newcomer"
HOME = f"/home/{USER}"
USER_PATH = "/usr/local/bin:/usr/bin:/bin"


def release():
    """This machine's Debian release, by its name (bookworm)."""
    found = platform.freedesktop_os_release().get("VERSION_CODENAME")
    if not found:
        fail("/etc/os-release names no release (VERSION_CODENAME)")
    return found


def apt_sources(suite=None):
    """This machine's apt sources: where it reaches Debian's archive. For
    another suite, the repositories and releases that this machine's apt
    reads (apt-get indextargets), with this release's name (bookworm,
    bookworm-security, ...) given as suite's, as mmdebstrap takes them."""
    if suite and suite != release():
        targets = run(["apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE) $(COMPONENT)",
                       "Created-By: Packages"], "apt-get indextargets").stdout.split("\n")
        mine = release()
        lines = sorted({f"deb {uri} {suite}{name[len(mine):]} {component}" for uri, name, component in
                        (target.split() for target in targets if target.strip())
                        if name == mine or name.startswith(mine + "-")})
        if not lines:
            fail(f"this machine's apt reads no suite of {mine} to take {suite}'s from")
        return lines
    paths = [path for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list")),
                               *sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))]
             if os.path.isfile(path) and os.path.getsize(path)]
    if not paths:
        fail("this machine has no apt sources to make a root from")
    return paths


class Root:
    """A fresh Debian root, made by mmdebstrap, and what is run in it."""

    def __init__(self, work, name, cache, variant="minbase", include=(), suite=None):
        self.path = os.path.join(work, name)
        self.cache = cache
        self.name = name
        command = ["mmdebstrap", "--mode=root", "--format=directory", f"--variant={variant}",
                   "--include=" + ",".join(["debian-archive-keyring", *include]),
                   # A person answers apt's question with yes.
                   "--aptopt=APT::Get::Assume-Yes \"true\"",
                   "--aptopt=Binary::apt::APT::Keep-Downloaded-Packages \"true\"",
                   # The package lists stay, as on an installed system, and
                   # so do the downloads, for the next root.
                   "--skip=essential/unlink", "--skip=cleanup/apt",
                   "--setup-hook=mkdir -p \"$1\"/var/cache/apt/archives/",
                   f"--setup-hook=sync-in {cache} /var/cache/apt/archives/",
                   suite or release(), self.path, *apt_sources(suite)]
        run(command, f"mmdebstrap {name}", merge=True)
        print(f"made the root {name} ({variant})", flush=True)

    def run(self, command, what, user=False, network=True, data=None, cwd="/", check=True, chroot=False, umask=None):
        """command (a shell's) in the root, as root or as the user (with
        umask, where it is given); its output.
        The root becomes the root of a mount namespace of its own
        (pivot_root), where nothing of this machine's stays but /dev; or,
        with chroot, the root directory of a plain chroot, as pbuilder and
        schroot enter theirs, in which the kernel lets no process make a user
        namespace. Either has /proc, /sys and this machine's /dev."""
        shell = f"{'umask ' + format(umask, '03o') + ' && ' if umask is not None else ''}cd {cwd} && {command}"
        inner = ["env", "-i", f"PATH={USER_PATH}:/usr/sbin:/sbin", "LANG=C.UTF-8", "HOME=/root", "sh", "-c", shell]
        if user:
            inner = ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--init-groups", "env", "-i", f"HOME={HOME}",
                     f"USER={USER}", f"LOGNAME={USER}", f"PATH={USER_PATH}", "sh", "-c", shell]
        mounts = (f"mount --bind {self.path} {self.path} && mount --rbind /dev {self.path}/dev"
                  f" && mount -t proc proc {self.path}/proc && mount -t sysfs sysfs {self.path}/sys")
        if chroot:
            mounts += f' && exec chroot {self.path} "$@"'
        else:
            mounts += (f" && cd {self.path} && mkdir -p .old-root && pivot_root . .old-root && cd /"
                       " && umount -l /.old-root && rmdir /.old-root && exec \"$@\"")
        outer = ["unshare", "--mount", "--pid", "--fork", *([] if network else ["--net"]), "sh", "-c", mounts, "sh",
                 *inner]
        print(f"{self.name}{' (no network)' if not network else ''}{' (a plain chroot)' if chroot else ''}, "
              f"as {USER if user else 'root'}{f', umask {umask:03o}' if umask is not None else ''}: {command}",
              flush=True)
        done = run(outer, f"{self.name}: {command}", merge=True, data=data, check=check)
        return done.stdout if check else done

    def add_user(self):
        self.run(f"useradd --create-home --shell /bin/sh {USER}", "useradd")

    def copy_in(self, paths, into, owner=False):
        target = os.path.join(self.path, into.lstrip("/"))
        os.makedirs(target, exist_ok=True)
        for path in paths:
            (shutil.copytree if os.path.isdir(path) else shutil.copy)(path, os.path.join(target, os.path.basename(path)))
        if owner:
            self.run(f"chown -R {USER}: {into}", "chown")

    def done(self):
        """The root, once all in it has passed: what it downloaded kept for
        the next one, and the rest (a gigabyte or so) removed."""
        self.keep_downloads()
        packages = sum(1 for line in open(os.path.join(self.path, "var/lib/dpkg/status")) if line.startswith("Package: "))
        shutil.rmtree(self.path)
        print(f"the root {self.name} held {packages} packages; removed, as all in it passed", flush=True)

    def keep_downloads(self):
        """What apt downloaded into the root, for the next root: each file
        moved into the cache whole (a rename), so that roots made at once
        never see half a file."""
        archives = os.path.join(self.path, "var/cache/apt/archives")
        for path in glob.glob(os.path.join(archives, "*.deb")):
            target = os.path.join(self.cache, os.path.basename(path))
            if not os.path.exists(target):
                partial = target + f".{os.getpid()}.part"
                shutil.copy(path, partial)
                os.replace(partial, target)


def newcomer(args, work, name, suite=None, umask=None):
    """A fresh minimal root of suite (this machine's, by default) where
    README's lines have run as it gives them: the install line as root,
    then, as a plain user (with umask), in the source tarball unpacked in
    their home, the build-and-run command, the test command and the
    plain-CMake line, each checked. (root, the tarball, the test command,
    the tree)"""
    install, build, test, plain = readme_commands(args.source)
    tarball = source_tarball(args.source, args.version, work)
    cache = args.cache if not suite else f"{args.cache.rstrip('/')}-{suite}"
    os.makedirs(cache, exist_ok=True)
    root = Root(work, name, cache, suite=suite)
    root.run(install.replace("sudo ", ""), "README's install line")
    root.add_user()
    root.copy_in([tarball], HOME, owner=True)
    tree = f"{HOME}/multiply-{args.version}"
    root.run(f"tar -xzf {os.path.basename(tarball)}", "tar -x", user=True, cwd=HOME, umask=umask)
    said = root.run(build, "README's build-and-run command", user=True, cwd=tree, data="2.5\n4\n", umask=umask)
    if not said.endswith(PROMPTS.decode() + "2.5*4=10"):
        fail(f"README's build-and-run command did not end with the program's answer to 2.5 and 4:\n{said[-600:]}")
    print("ok  README's build-and-run command: the program answers 2.5*4=10", flush=True)
    check_suite(root.run(test, "README's test command", user=True, cwd=tree, umask=umask), "README's test command",
                SKIPS_AFTER_README)
    check_suite(root.run(plain, "the plain-CMake line", user=True, cwd=tree, umask=umask), "the plain-CMake line",
                SKIPS_AFTER_README)
    return root, tarball, test, tree


def readme(args, work):
    root, tarball, test, _ = newcomer(args, work, "newcomer")
    # As pbuilder builds: as root, in a plain chroot of the same root.
    root.copy_in([tarball], "/build")
    root.run(f"tar -xzf {os.path.basename(tarball)}", "tar -x", cwd="/build", chroot=True)
    check_suite(root.run(test, "README's test command", cwd=f"/build/multiply-{args.version}", chroot=True),
                "README's test command as root, in a plain chroot", SKIPS_AFTER_README)
    root.done()


def readme_trixie(args, work):
    root, _, test, tree = newcomer(args, work, "trixie-newcomer", suite="trixie", umask=0o002)
    # With the packages that the skipped tests need, nothing skips.
    needed = sorted({package for packages in SKIPS_AFTER_README.values() for package in packages})
    root.run(f"apt-get install {' '.join(needed)}", "the packages the skipped tests need")
    check_suite(root.run(test, "README's test command", user=True, cwd=tree, umask=0o002),
                "README's test command, with the packages the skipped tests need")
    # The release's .deb of this machine's architecture, as cpack makes it
    # of that platform's build.
    arch = run(["dpkg", "--print-architecture"], "dpkg --print-architecture").stdout.strip()
    builds = []
    for path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(args.record)), "*.json"))):
        with open(path) as f:
            record = json.load(f)
        if (record.get("platform") or {}).get("debian") == arch and "DEB" in record.get("packages", {}):
            builds.append(record["build"])
    if not builds:
        skip(f"no platform's build for {arch} is among the records beside {args.record}: its workflow makes it")
    made = fresh_directory(os.path.join(work, "release-deb"))
    run(["cpack", "-G", "DEB", "--config", os.path.join(builds[0], "CPackConfig.cmake"), "-B", made], "cpack -G DEB")
    installed_and_purged(root, glob.glob(os.path.join(made, "*.deb"))[0])
    root.done()


def installed_and_purged(host, deb):
    """The .deb, installed in the root with apt, answers, and purged leaves none of its files."""
    host.copy_in([deb], "/tmp")
    host.run(f"apt-get install ./{os.path.basename(deb)}", "apt-get install", cwd="/tmp")
    listed = host.run("dpkg -L multiply", "dpkg -L").split()
    answer = host.run("multiply", "multiply", data="2.5\n4\n")
    if answer != PROMPTS.decode() + "2.5*4=10":
        fail(f"the installed multiply answers {answer!r} to 2.5 and 4")
    print(f"ok  {os.path.basename(deb)}, installed with apt, answers 2.5*4=10")
    host.run("apt-get purge multiply", "apt-get purge")
    left = [path for path in listed if os.path.isfile(os.path.join(host.path, path.lstrip("/")))]
    status = host.run("dpkg-query -W -f='${Status}' multiply", "dpkg-query", check=False).stdout
    if left or "installed" in status.replace("not-installed", ""):
        fail(f"apt-get purge left {left}, and dpkg says {status!r}")
    print(f"ok  apt-get purge removed every file of its ({len(listed)} paths), and dpkg knows it no more")


def source_package(args, work):
    """The Debian source package, written as a packager writes it: the
    packager's command in the unpacked tarball, debian/ copied in, the orig
    tarball beside it, dpkg-source -b. Its files, in work/source."""
    tarball = source_tarball(args.source, args.version, work)
    parent = os.path.join(work, "source")
    os.makedirs(parent)
    with tarfile.open(tarball) as archive:
        extract(archive, parent)
    tree = os.path.join(parent, f"multiply-{args.version}")
    shutil.copy(tarball, parent)
    for line in recipes.packager_command():
        run(["sh", "-c", line], line, cwd=tree, merge=True)
    shutil.copytree(os.path.join(parent, "build", "recipes", "debian"), os.path.join(tree, "debian"))
    shutil.copy(tarball, os.path.join(parent, f"multiply_{args.version}.orig.tar.gz"))
    print(run(["dpkg-source", "-b", os.path.basename(tree)], "dpkg-source -b", cwd=parent, merge=True).stdout)
    package = f"multiply_{args.version}-1"
    return [os.path.join(parent, name) for name in (f"{package}.dsc", f"multiply_{args.version}.orig.tar.gz",
                                                    f"{package}.debian.tar.xz")], tree


def debian(args, work):
    closed = closed_to_others(work)
    if closed:
        skip(f"{closed} is closed to other users, and nobody, who runs lintian, could not reach {work}: run it in "
             "a tree that others may enter")
    sources, tree = source_package(args, work)
    dsc = os.path.basename(sources[0])
    package = f"multiply_{args.version}-1"
    arch = run(["dpkg", "--print-architecture"], "dpkg --print-architecture").stdout.strip()

    daemon = Root(work, "build-daemon", args.cache, variant="buildd")
    daemon.add_user()
    daemon.copy_in(sources, "/build", owner=True)
    daemon.run(f"apt-get build-dep ./{dsc}", "apt-get build-dep", cwd="/build")
    daemon.run(f"dpkg-source -x {dsc} multiply", "dpkg-source -x", user=True, cwd="/build")
    built = daemon.run("DEB_BUILD_OPTIONS=parallel=2 dpkg-buildpackage -us -uc", "dpkg-buildpackage", user=True,
                       network=False, cwd="/build/multiply")
    print(built[-2500:])
    recipes.check_step(built, "dh_auto_test")
    out = os.path.join(work, "built")
    os.makedirs(out)
    for path in glob.glob(os.path.join(daemon.path, "build", "multiply*_*")):
        shutil.copy(path, out)
    made = sorted(os.listdir(out))
    wanted = sorted([f"multiply_{args.version}.orig.tar.gz", f"{package}.dsc", f"{package}.debian.tar.xz",
                     f"{package}_{arch}.buildinfo", f"{package}_{arch}.changes", f"{package}_{arch}.deb",
                     f"multiply-dbgsym_{args.version}-1_{arch}.deb"])
    if made != wanted:
        fail(f"dpkg-buildpackage made {made}, not {wanted}")
    print(f"dpkg-buildpackage made {', '.join(made)}")
    daemon.done()

    # The .changes names the .dsc and the .debs, which lintian checks with
    # it, as a user (it asks not to be run as root).
    home = os.path.join(work, "lintian-home")
    os.makedirs(home)
    os.chown(home, NOBODY, NOBODY)
    os.chmod(work, 0o755)
    said = run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "lintian", "--pedantic",
                f"{package}_{arch}.changes"], "lintian --pedantic", cwd=out, check=False, merge=True,
               env={"HOME": home, "PATH": USER_PATH})
    print(f"lintian --pedantic: exit status {said.returncode}\n{said.stdout}", end="")
    if said.returncode != 0 or said.stdout.strip():
        fail("lintian --pedantic has something to say of the .changes, the .dsc or the .debs")
    print("ok  lintian --pedantic has nothing to say of the .changes, the .dsc and the .debs")
    deb = os.path.join(out, f"{package}_{arch}.deb")
    check_deb(deb, work)

    host = Root(work, "installed", args.cache)
    host.copy_in([tree], "/tmp")
    installed_and_purged(host, deb)

    host.run("apt-get install autopkgtest", "apt-get install autopkgtest")
    tests = host.run(f"autopkgtest --no-built-binaries /tmp/{os.path.basename(tree)} /tmp/{os.path.basename(deb)}"
                     " -- null", "autopkgtest", cwd="/tmp", check=False)
    print(tests.stdout[-3000:])
    if tests.returncode != 0 or not re.search(r"^behaviour\s+PASS", tests.stdout, re.MULTILINE):
        fail(f"autopkgtest exited with {tests.returncode}, or its test behaviour did not pass")
    recipes.check_step(tests.stdout, "the autopkgtest")
    print(f"ok  autopkgtest: behaviour PASS; skipped {', '.join(results.summary(tests.stdout, 'skipped')) or 'nothing'}, saying why")
    host.done()


def check_deb(deb, work):
    """The .deb on its own: Depends, files, program, notices, license."""
    depends = run(["dpkg-deb", "--field", deb, "Depends"], "dpkg-deb --field").stdout.strip()
    if not re.fullmatch(r"libc6 \(>= [0-9.]+\), (libgcc-s1 \(>= [0-9.]+\), )?libstdc\+\+6 \(>= [0-9.]+\)", depends):
        fail(f"the .deb depends on {depends!r}, not on the C and C++ libraries the shared form needs")
    print(f"Depends: {depends}")
    scratch = fresh_directory(os.path.join(work, "scratch"))
    run(["dpkg-deb", "-x", deb, scratch], "dpkg-deb -x")
    recipes.check_package(scratch, "debian")
    with open(os.path.join(scratch, recipes.DOC + "copyright"), encoding="utf-8") as f:
        said = licenses.debian_program_license(f.read(), recipes.LAYOUTS["debian"][0])
    if said != licenses.DEBIAN_LINUX:
        fail(f"its copyright file gives the program the License {said!r}, not {licenses.DEBIAN_LINUX!r}")
    print(f"its copyright file: the program is {said}")


def skips_said():
    """README's words for the tests that skip after its install line."""
    said = [f"`{test}` (without {' and '.join(f'`{package}`' for package in packages)})"
            for test, packages in SKIPS_AFTER_README.items()]
    return ", ".join(said[:-1]) + " and " + said[-1]


def main():
    if sys.argv[1:] == ["--skips"]:
        print(skips_said())
        return
    args = command_line(__doc__, "--scenario", "--work", "--cache", "--record", "source",
                        scenario=("readme", "readme-trixie", "debian"))
    args.source = os.path.abspath(args.source)
    with open(args.record) as f:
        args.version = json.load(f)["project"]["version"]
    if os.geteuid() != 0:
        skip("it makes Debian roots with mmdebstrap and enters them with pivot_root, which takes root")
    missing = [tool for tool in ("mmdebstrap", "unshare", "pivot_root", "dpkg-source", "lintian")
               if not shutil.which(tool)]
    if missing:
        skip(f"{', '.join(missing)} {'is' if len(missing) == 1 else 'are'} not installed")
    work = fresh_directory(args.work)
    os.makedirs(args.cache, exist_ok=True)
    {"readme": readme, "readme-trixie": readme_trixie, "debian": debian}[args.scenario](args, work)


if __name__ == "__main__":
    main()
