"""Makes one of the build's packages, or installs the build, and checks what a user gets.

    packages.py --kind install|tgz|deb|rpm|zip|msi --build DIR --work DIR
                --version V [--umasks] --tested PROGRAM [--tested PROGRAM]...
                [--machine MACHINE --download NAME] [--] [EMULATOR...]

The package is made by cpack from the build in DIR (install: installed by
cmake --install), unpacked or installed as a user would, and checked on
its own, against the facts written down here, never against the rules or
the data that made it:

- it holds the files of its kind's layout (LAYOUTS), and nothing else;
- with --umasks, made again under umask 002 (Debian 13's for a user), it
  is the same bytes as under 022 (an MSI records no modes);
- its program is one of the build's tested programs (--tested), byte for
  byte, and of the form its kind is for: the tarball's and the RPM's need
  nothing of the system and answer in an empty root, the .deb's links
  the C library dynamically, and its Depends names the version that the
  program's own symbols ask for;
- a tarball is named for the machine its program's ELF header says it
  is for (mipsel, not mips);
- its license field (the RPM's License, the .deb's copyright file) names
  what its program carries, as tests/licenses.py writes it down;
- its README is the short one for users, and its notices carry the whole
  GCC Runtime Library Exception and, where the program carries the GNU C
  Library, the whole LGPL-2.1 (tests/whole_texts.py); Windows texts have
  CRLF line ends;
- the program answers the terminal-session cases of the table;
- an RPM requires nothing but rpmlib's features, owns no directory of the
  system's, installs into an empty root with rpm's own database there,
  and leaves nothing behind when it is removed; it marks its license and
  notices %license, which an install with --excludedocs keeps;
- an MSI, under Wine, puts its folder on the system PATH, where a new
  command shell finds the program and it answers the whole case table;
  replaces an older version that the test makes of the same build;
  refuses to replace a newer one; and leaves nothing when it is removed.

EMULATOR runs the build's programs (qemu, wine).
"""

import argparse
import glob
import os
import re
import tarfile
import time
import zipfile

import cases
import empty_root
import licenses
import whole_texts
from elf import Elf
from support import INSTALLER_BOUND, Runner, check_layout, extract, fail, fail_if, fresh_directory, run

DOC = "share/doc/multiply/"
# The time of the packages the test makes, whatever the day: the same
# package made twice is then the same bytes.
EPOCH = os.environ.get("SOURCE_DATE_EPOCH", "1700000000")
LINUX_TREE = ["bin/multiply", DOC + "README", DOC + "THIRD-PARTY-NOTICES", "share/man/man1/multiply.1",
              DOC + "LICENSE"]
WINDOWS_TREE = ["multiply.exe", "README.txt", "THIRD-PARTY-NOTICES.txt", "LICENSE.txt"]
# Every file of each kind, relative to the root it is unpacked or
# installed into; the first is the program, the next the README and the
# notices.
LAYOUTS = {
    "install": LINUX_TREE,
    "tgz": LINUX_TREE,
    "deb": ["usr/bin/multiply", "usr/" + DOC + "README", "usr/" + DOC + "THIRD-PARTY-NOTICES",
            "usr/share/man/man1/multiply.1.gz", "usr/" + DOC + "copyright", "usr/" + DOC + "changelog.gz"],
    "rpm": ["usr/bin/multiply", "usr/" + DOC + "README", "usr/" + DOC + "THIRD-PARTY-NOTICES",
            "usr/share/man/man1/multiply.1.gz", "usr/share/licenses/multiply/LICENSE"],
    "zip": WINDOWS_TREE,
    "msi": WINDOWS_TREE,
}
def machine_of(elf):
    """The machine an ELF program is for, in the words a platform declares
    it (cmake/toolchains/declare-platform.cmake's MACHINE): readelf's name,
    its bits and byte order, and for 32-bit ARM its float ABI."""
    name, bits, order, flags = elf.machine
    words = f"{name}, {bits}-bit, {order}-endian"
    if name == "ARM":
        words += ", hard-float" if "hard-float" in flags else ", soft-float"
    return words


# The directories an RPM may own: its own, never one of the system's.
RPM_DIRECTORIES = {"usr/share/doc/multiply", "usr/share/licenses/multiply"}
# Its license files: its license, and the notices of what it carries.
RPM_LICENSES = ["usr/share/licenses/multiply/LICENSE", "usr/" + DOC + "THIRD-PARTY-NOTICES"]
GENERATORS = {"tgz": "TGZ", "deb": "DEB", "rpm": "RPM", "zip": "ZIP", "msi": "External"}
EXTENSIONS = {"tgz": ".tar.gz", "deb": ".deb", "rpm": ".rpm", "zip": ".zip", "msi": ".msi"}


def make(args, work, overrides=(), umask=None, epoch=None):
    """The package cpack makes of the build, in work (under umask, at the
    time epoch, where they are given)."""
    generator = GENERATORS[args.kind]
    environment = dict(os.environ, **({"SOURCE_DATE_EPOCH": epoch} if epoch else {}))
    run(["cpack", "-G", generator, "-B", work, "--config", os.path.join(args.build, "CPackConfig.cmake"),
         *[part for override in overrides for part in ("-D", override)]], env=environment,
        **({"umask": umask} if umask is not None else {}))
    made = glob.glob(os.path.join(work, "*" + EXTENSIONS[args.kind]))
    if len(made) != 1:
        fail(f"cpack -G {generator} made {made}, not one {EXTENSIONS[args.kind]}")
    print(f"made {made[0]}")
    return made[0]


def same_under_umasks(args, work, package):
    """The package, made again under umask 002 (Debian 13 gives each user
    that one) at the same time, must be the same bytes as under 022."""
    again = make(args, fresh_directory(os.path.join(work, "umask-002")), umask=0o002, epoch=EPOCH)
    with open(package, "rb") as f, open(again, "rb") as g:
        if f.read() != g.read():
            fail(f"{os.path.basename(package)} made under umask 002 is not the bytes it is under 022")
    print("made under umask 002 too, it is the same bytes as under 022")


def one_folder(root, package):
    """The one folder an archive must unpack to, named after it."""
    top = os.listdir(root)
    name = os.path.basename(package).removesuffix(EXTENSIONS["tgz"]).removesuffix(EXTENSIONS["zip"])
    if top != [name]:
        fail(f"{package} unpacks to {top}, not to the one folder {name}")
    return os.path.join(root, name)


def check_program(path, tested):
    with open(path, "rb") as f:
        data = f.read()
    same = [program for program in tested if open(program, "rb").read() == data]
    if not same:
        fail(f"{path} is none of the tested programs ({', '.join(tested)}): something changed it on the way")
    print(f"its program is {same[0]}, byte for byte")


def text(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def check_texts(root, layout, version, carries_glibc):
    """The README a download carries, its notices, and Windows line ends."""
    readme = text(os.path.join(root, layout[1])).replace("\r\n", "\n")
    lines = readme.rstrip("\n").split("\n")
    if not lines[0].startswith(f"multiply {version} for ") or not lines[-1].startswith("Report a fault: http"):
        fail(f"{layout[1]} is not the README for users: it starts with {lines[0]!r} and ends with {lines[-1]!r}")
    notices = text(os.path.join(root, layout[2]))
    wanted = [whole_texts.GCC_EXCEPTION] + ([whole_texts.LGPL] if carries_glibc else [])
    missing = [name for name in wanted if not whole_texts.carries(notices, name)]
    if missing:
        fail(f"{layout[2]} does not carry the whole text of {' and '.join(missing)}")
    print(f"{layout[1]}: {lines[0]}; {layout[2]} carries the whole text of {' and '.join(wanted)}")
    if layout[0].endswith(".exe"):
        for name in layout[1:]:
            with open(os.path.join(root, name), "rb") as f:
                raw = f.read()
            if raw.count(b"\n") != raw.count(b"\r\n") or not raw.count(b"\r\n"):
                fail(f"{name} does not have CRLF line ends throughout")
        print("its texts have CRLF line ends throughout")


def answers(command, sections="a terminal session"):
    failed, count = cases.run_table(Runner(command), sections, jobs=4)
    if failed or not count:
        fail(f"the packaged program failed {failed} of {count} cases")
    print(f"it answers the {count} cases of '{sections or 'the whole table'}'")


def check_static(program, emulator):
    """The program of a package for any Linux: static, and it answers in an
    empty root, with the emulator (static too) where it needs one."""
    problems = empty_root.check(emulator[:1] + [program])
    fail_if(problems)


# The Debian package of each shared library a program may need, the C
# library's loader among them, by the patterns of their names.
LIBRARY_PACKAGES = {r"lib(c|m)\.so\.6|ld(64)?([-.].*)?\.so\.[0-9]+": "libc6", r"libstdc\+\+\.so\.6": "libstdc++6",
                    r"libgcc_s\.so\.1": "libgcc-s1"}


def library_package(library):
    return next((package for pattern, package in LIBRARY_PACKAGES.items() if re.fullmatch(pattern, library)), None)


def check_deb(package, root, emulator):
    names = ("Package", "Version", "Architecture", "Section", "Maintainer", "Depends")
    listed = dict(line.split(": ", 1) for line in run(["dpkg-deb", "--field", package, *names]).stdout.splitlines()
                  if ": " in line)
    fields = {field: listed.get(field, "") for field in names}
    print("  " + "\n  ".join(f"{field}: {value}" for field, value in fields.items()))
    program = os.path.join(root, LAYOUTS["deb"][0])
    elf = Elf(program)
    if elf.interpreter is None or "libc.so.6" not in elf.needed:
        fail(f"the .deb's program does not link the C library dynamically, as Debian's policy asks: "
             f"interpreter {elf.interpreter}, needs {elf.needed}")
    if fields["Package"] != "multiply" or fields["Section"] != "math" or not fields["Maintainer"] \
            or not fields["Architecture"]:
        fail("the control fields are not those of multiply, section math, with a maintainer and an architecture")
    # Depends: the package of each library the program needs, once, the C
    # library at the version its program's symbols ask for, the others at
    # some version.
    unknown = [library for library in elf.needed if not library_package(library)]
    if unknown:
        fail(f"the program needs {unknown}, which no Debian package here is known to hold")
    wanted = {library_package(library) for library in elf.needed}
    depends = dict(re.fullmatch(r"(\S+)(?: \((.*)\))?", entry).groups() for entry in fields["Depends"].split(", "))
    if set(depends) != wanted or depends["libc6"] != f">= {elf.glibc[-1]}" \
            or not all(version and version.startswith(">= ") for version in depends.values()):
        fail(f"Depends is not the packages of the libraries the program needs ({', '.join(elf.needed)}), "
             f"each at a version, the C library at >= {elf.glibc[-1]}, which its symbols ask for")
    with open(os.path.join(root, LAYOUTS["deb"][4]), encoding="utf-8") as f:
        said = licenses.debian_program_license(f.read(), LAYOUTS["deb"][0])
    if said != licenses.DEBIAN_LINUX:
        fail(f"its copyright file gives {LAYOUTS['deb'][0]} the License {said!r}, not {licenses.DEBIAN_LINUX!r}")
    print(f"its copyright file: {LAYOUTS['deb'][0]} is {said}")
    answers([*emulator, program])


def rpm_in(root):
    """rpm on an empty root, made here, with rpm's database there, as rpm
    would install anywhere; in a user namespace of its own, so that no
    root is needed."""
    command = ["unshare", "--user", "--map-root-user", "rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
    os.makedirs(root)
    run([*command, "--initdb"])
    return command


def check_rpm(package, work, version, tested, emulator):
    # Its License names what its static program carries, as Fedora's
    # guidelines ask of what is linked in statically.
    license_field = run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE}", package]).stdout
    if license_field != licenses.expression(licenses.LINUX):
        fail(f"its License is {license_field!r}, not {licenses.expression(licenses.LINUX)!r}: what its program carries")
    print(f"License: {license_field}")
    requires = run(["rpm", "-qp", "--nosignature", "--requires", package]).stdout.splitlines()
    print(f"requires {', '.join(requires)}")
    if not requires or not all(line.startswith("rpmlib(") for line in requires):
        fail(f"it requires {requires}: more than rpmlib's features")
    listed = {line.split(" ", 1)[1].lstrip("/"): line.split(" ", 1)[0]
              for line in run(["rpm", "-qp", "--nosignature", "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]",
                               package]).stdout.splitlines()}
    directories = {path for path, mode in listed.items() if mode.startswith("d")}
    files = sorted(set(listed) - directories)
    if directories != RPM_DIRECTORIES or files != sorted(LAYOUTS["rpm"]):
        fail(f"it owns the directories {sorted(directories)} and files {files}, not only its own: "
             f"{sorted(RPM_DIRECTORIES)} and {sorted(LAYOUTS['rpm'])}")
    print(f"it owns {', '.join(sorted(listed))}, and no directory of the system's")

    # What a license asks it to carry is %license: an install without
    # documents (--excludedocs, as dnf's tsflags=nodocs) keeps it, and all
    # of the notices the static program owes.
    marked = sorted(run(["rpm", "-qp", "--nosignature", "--licensefiles", package]).stdout.split())
    if marked != sorted("/" + path for path in RPM_LICENSES):
        fail(f"it marks {marked} %license, not {sorted(RPM_LICENSES)}")
    bare = os.path.join(work, "no-documents")
    run([*rpm_in(bare), "-i", "--nosignature", "--ignorearch", "--excludedocs", package])
    kept = sorted(path for path in listed if os.path.isfile(os.path.join(bare, path)))
    if kept != sorted([LAYOUTS["rpm"][0], *RPM_LICENSES]):
        fail(f"installed without documents, it keeps {kept}, not the program, {' and '.join(RPM_LICENSES)}")
    with open(os.path.join(bare, LAYOUTS["rpm"][2]), encoding="utf-8") as f:
        if not whole_texts.carries(f.read(), whole_texts.LGPL):
            fail(f"installed without documents, its notices lack the whole {whole_texts.LGPL}")
    print(f"it marks {' and '.join(RPM_LICENSES)} %license, and an install without documents keeps them, "
          f"with all of {whole_texts.LGPL}")

    root = os.path.join(work, "root")
    as_root = rpm_in(root)
    run([*as_root, "-i", "--nosignature", "--ignorearch", package])
    print(run([*as_root, "-q", "multiply"]).stdout.strip() + " installed in an empty root")
    missing = [path for path in listed if not os.path.lexists(os.path.join(root, path))]
    if missing:
        fail(f"rpm -i did not install {missing}")
    program = os.path.join(root, LAYOUTS["rpm"][0])
    check_program(program, tested)
    check_texts(root, LAYOUTS["rpm"], version, carries_glibc=True)
    check_static(program, emulator)
    answers([*emulator, program])
    run([*as_root, "-e", "multiply"])
    left = [path for path in listed if os.path.lexists(os.path.join(root, path))]
    if left:
        fail(f"rpm -e left {left}")
    print("rpm -e removed all it had installed")


def msi_property(package, name):
    table = run(["msiinfo", "export", package, "Property"]).stdout.splitlines()
    values = dict(line.split("\t", 1) for line in table[3:])
    return values[name].upper()


class Wine:
    """Wine, in the prefix the test suite set up, as a Windows user meets it."""

    ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
    UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
    SETTLE = 60.0

    def __init__(self, wine):
        self.wine = wine
        # Under Wine a start may stall: such a run is killed after its
        # bound and made once more, as the suite's rule is (only a stall:
        # here an exit status other than 0 is an answer).
        self.runner = Runner([wine, "msiexec"], INSTALLER_BOUND)

    def run(self, *command, check=True):
        """wine command, its output as bytes; its exit status is its answer."""
        return run([self.wine, *command], f"wine {' '.join(command)}", check=check, text=False, runner=self.runner,
                   answers=True)

    def path(self, shell=False):
        """The system PATH, as its entries: in the registry, or as a new
        command shell has it."""
        if shell:
            out = self.run("cmd", "/c", "echo %PATH%").stdout.decode(errors="replace").strip()
        else:
            out = self.run("reg", "query", self.ENVIRONMENT, "/v", "PATH").stdout.decode(errors="replace")
            out = next(line for line in out.splitlines() if line.strip().startswith("PATH")).split(None, 2)[2]
        return [entry for entry in out.strip().split(";") if entry]

    def installed(self, product_code):
        """Whether Windows Installer lists the product, in either registry view."""
        return any(self.run("reg", "query", rf"{self.UNINSTALL}\{product_code}", view, check=False).returncode == 0
                   for view in ("/reg:32", "/reg:64"))

    def msiexec(self, *arguments, until=None, what=""):
        """msiexec, and then the wait until no msiexec of this prefix is at
        work and, where until is given, until it holds: Wine's msiexec
        returns before the wineserver has finished with what it closed,
        and the last files and keys show a moment later."""
        done = self.run("msiexec", *arguments, "/qn", check=until is not None)
        deadline = time.monotonic() + self.SETTLE
        while until and not until() or self.installing():
            if time.monotonic() > deadline:
                fail(f"{what}: not done {self.SETTLE:g} s after msiexec {' '.join(arguments)} returned")
            time.sleep(0.2)
        return done.returncode

    @staticmethod
    def installing():
        """Whether an msiexec of this Wine prefix is still at work, which the
        next one would wait for."""
        prefix = b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read()
                with open(f"/proc/{pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue
            if b"msiexec" in command.lower() and state != "Z" and prefix in environment:
                return True
        return False

    def unix_path(self, windows_path):
        prefix = os.environ["WINEPREFIX"]
        return os.path.join(prefix, "drive_c", windows_path[3:].replace("\\", "/").rstrip("/"))


def check_msi(args, package, work, tested):
    """The installer under Wine: install, run from PATH, upgrade, refuse a
    downgrade, remove."""
    wine = Wine(args.emulator[0])
    new = msi_property(package, "ProductCode")
    old_package = make(args, os.path.join(work, "older"),
                       ["CPACK_PACKAGE_VERSION=0.9.0", "CPACK_PACKAGE_FILE_NAME=multiply-0.9.0-older"])
    old = msi_property(old_package, "ProductCode")
    if old == new or msi_property(old_package, "UpgradeCode") != msi_property(package, "UpgradeCode"):
        fail(f"versions 0.9.0 and {args.version} have the ProductCodes {old} and {new}, and the UpgradeCodes "
             f"must be one: a new version must have a new ProductCode and the same UpgradeCode")
    for code, msi in ((new, package), (old, old_package)):  # what a failed run may have left
        if wine.installed(code):
            wine.msiexec("/x", msi, until=lambda: not wine.installed(code), what="removing what was left")
    before = wine.path()

    wine.msiexec("/i", old_package, until=lambda: wine.installed(old), what="installing 0.9.0")
    wine.msiexec("/i", package, until=lambda: wine.installed(new) and not wine.installed(old),
                 what=f"replacing 0.9.0 with {args.version}")
    added = [entry for entry in wine.path() if entry not in before]
    if len(added) != 1:
        fail(f"after installing 0.9.0 and then {args.version}, PATH gained {added}, not one folder")
    folder = wine.unix_path(added[0])
    print(f"{args.version} replaced 0.9.0; PATH gained {added[0]} ({folder})")
    check_layout(folder, LAYOUTS["msi"])
    check_program(os.path.join(folder, "multiply.exe"), tested)
    # A new command shell has the folder on PATH, and a program started
    # there by name finds the program in it. (Wine's cmd loses the output
    # of a console program it starts when its own goes to a pipe, as the
    # tests' does; start /b /wait finds the program on PATH the same way.)
    if added[0] not in wine.path(shell=True):
        fail(f"a new command shell's PATH lacks {added[0]}: {wine.path(shell=True)}")
    answers([wine.wine, "start", "/b", "/wait", "multiply"], sections=None)

    if wine.msiexec("/i", old_package, what="trying 0.9.0 over it") == 0 or wine.installed(old) \
            or not wine.installed(new):
        fail(f"0.9.0 was installed over {args.version}")
    print(f"0.9.0 does not install over {args.version}")

    wine.msiexec("/x", package, until=lambda: not wine.installed(new) and not os.path.exists(folder),
                 what=f"removing {args.version}")
    if wine.path() != before:
        fail(f"after its removal, PATH is {wine.path()}, not {before} as before")
    if wine.run("start", "/b", "/wait", "multiply", check=False).stdout.startswith(b"Enter"):
        fail("multiply still answers from PATH after its removal")
    print("removed, it leaves no file, no PATH entry and no entry in Windows Installer's list")
    wine.runner.report()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kind", required=True, choices=LAYOUTS)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--tested", action="append", required=True)
    parser.add_argument("--umasks", action="store_true", help="make it under umask 002 too, which must give the "
                                                               "same bytes")
    parser.add_argument("--machine", help="the machine the platform declares its programs are for")
    parser.add_argument("--download", help="the name the platform declares its downloads are for")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    work = fresh_directory(args.work)
    root = fresh_directory(os.path.join(work, "unpacked"))

    if args.kind == "install":
        run(["cmake", "--install", args.build, "--prefix", root])
        package = None
    else:
        package = make(args, work, umask=0o022, epoch=EPOCH)
        if args.umasks and args.kind != "msi":
            same_under_umasks(args, work, package)
    if args.kind == "rpm":
        return check_rpm(package, work, args.version, args.tested, args.emulator)
    if args.kind == "tgz":
        with tarfile.open(package) as archive:
            extract(archive, root)
        root = one_folder(root, package)
    elif args.kind == "zip":
        with zipfile.ZipFile(package) as archive:
            archive.extractall(root)
        root = one_folder(root, package)
    elif args.kind == "deb":
        run(["dpkg-deb", "-x", package, root])
    elif args.kind == "msi":
        run(["msiextract", "-C", root, package])
        # Under its folder: Program Files\multiply, which msiextract names
        # for a 32-bit package, and multiply alone for a 64-bit one.
        folders = [directory for directory, _, names in os.walk(root) if names]
        if len(folders) != 1 or os.path.basename(folders[0]) != "multiply":
            fail(f"{package} does not install into one folder named multiply: {folders}")
        root = folders[0]
    windows = args.tested[0].endswith(".exe")
    layout = WINDOWS_TREE if args.kind == "install" and windows else LAYOUTS[args.kind]
    check_layout(root, layout)
    program = os.path.join(root, layout[0])
    check_program(program, args.tested)
    # Where the build made a static program, the tarball, which is for any
    # Linux, carries it, and with it the GNU C Library.
    static = not windows and Elf(program).static
    if args.kind == "tgz" and not static and any(Elf(tested).static for tested in args.tested):
        fail("the tarball's program is not static, though the build made a static one")
    if args.kind == "tgz":
        # Named for the platform it is for, whose machine its program's
        # header must be; a build of no platform, for this machine.
        machine = machine_of(Elf(program))
        download = args.download or f"Linux-{os.uname().machine}"
        if args.machine and machine != args.machine or not package.endswith(f"-{download}.tar.gz"):
            fail(f"{os.path.basename(package)} holds a program for {machine}: a tarball for {download} must be "
                 f"named multiply-{args.version}-{download}.tar.gz and hold a program for "
                 f"{args.machine or 'this machine'}")
        print(f"its name is for {download}, and its program for {machine}")
    check_texts(root, layout, args.version, carries_glibc=static)
    if args.kind == "deb":
        check_deb(package, root, args.emulator)
    elif args.kind == "msi":
        check_msi(args, package, work, args.tested)
    else:
        if static:
            check_static(program, args.emulator)
        answers([*args.emulator, program])

if __name__ == "__main__":
    main()
