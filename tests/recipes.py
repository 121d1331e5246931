"""Builds a distribution's recipe of cmake/distributions from the source tarball, and checks what it made.

    recipes.py --recipe rpm|arch --work DIR --record RECORD SOURCE

The tree at SOURCE is made into its source tarball (as the release makes
it), whose version and name the build's RECORD gives; in the unpacked
tarball, beside which the tarball is, the packager's command of
doc/building.md writes the recipes (cmake -B BUILD, then cmake --build
BUILD --target recipes); and the distribution's own tool builds the
recipe's package from the tarball, as
tests/builder.py's builder (a user, no network, no terminal, no valgrind,
which no build dependency brings; and on Fedora and Arch, no dpkg tools),
running the recipe's check step, ctest's label behaviour, which must pass
the program's behaviour tests (BEHAVIOUR) and skip memcheck alone. (The
Debian recipe is built in a clean root, as a build daemon builds it:
tests/clean_root.py, which checks its package with check_package.)

- rpm: rpmbuild -ba, with Fedora's flags and macros (tests/data/
  fedora.macros), makes the .src.rpm and the .rpm; the .rpm installs into
  an empty root with rpm --root, runs there, and erases, leaving nothing.
- arch: makepkg, with Arch's makepkg.conf (tests/data/makepkg.conf),
  makes the package; pacman -r installs it into an empty root, where it
  runs, and -R removes it, leaving nothing behind.

Each package is then checked on its own, against what this test writes
down: the files it holds; its program, which links the C and C++
libraries dynamically (the shared form) and answers the whole case
table; its notices, which name the C library's start files and libgcc's
part of the GCC runtime, and nothing more, and carry the whole GCC
Runtime Library Exception; and its license field, read from the package
(the .deb's copyright file, the .rpm's License, the Arch package's
.PKGINFO), which names what that program carries (tests/licenses.py).
"""

import glob
import gzip
import json
import os
import re
import shutil

import cases
import licenses
import whole_texts
import results
from builder import Builder, in_root, left_behind, pacman_on
from elf import Elf
from support import Runner, check_layout, command_line, fail, files_under, fresh_directory, run, skip

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
DOC = "usr/share/doc/multiply/"
# What each recipe's package holds, and where its notices are.
LAYOUTS = {
    "debian": ["usr/bin/multiply", "usr/share/man/man1/multiply.1.gz", DOC + "README", DOC + "THIRD-PARTY-NOTICES.gz",
               DOC + "copyright", DOC + "changelog.Debian.gz", DOC + "changelog.gz",
               "usr/share/lintian/overrides/multiply"],
}
NOTICES = {"debian": DOC + "THIRD-PARTY-NOTICES.gz", "rpm": "usr/share/licenses/multiply/THIRD-PARTY-NOTICES",
           "arch": "usr/share/licenses/multiply/THIRD-PARTY-NOTICES"}
LAYOUTS["rpm"] = ["usr/bin/multiply", "usr/share/man/man1/multiply.1.gz", DOC + "README",
                  "usr/share/licenses/multiply/LICENSE", NOTICES["rpm"]]
LAYOUTS["arch"] = ["usr/bin/multiply", "usr/share/man/man1/multiply.1.gz", DOC + "README",
                   "usr/share/licenses/multiply/LICENSE", NOTICES["arch"]]


def packager_command():
    """The packager's command, as doc/building.md gives it: the lines of its
    block that writes the recipes, run in the unpacked tree."""
    with open(os.path.join(HERE, "..", "doc", "building.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```sh\n(.*?)^```", f.read(), re.MULTILINE | re.DOTALL)
    block = next((b for b in blocks if "--target recipes" in b), None)
    if not block:
        fail("doc/building.md gives no command that writes the recipes (--target recipes)")
    return [line for line in block.splitlines() if line and not line.startswith("cd ")]


def recipes(builder, tarball, tree):
    """The recipes, written by the packager's command of doc/building.md in
    the unpacked tree, as the builder, with the tarball beside the tree,
    where a packager has it; the directory it wrote them into."""
    parent = os.path.dirname(tree)
    shutil.copy(tarball, os.path.join(parent, os.path.basename(tarball)))
    builder.hand_over(tree)
    for line in packager_command():
        print(builder.run(["sh", "-c", line], line, tree, builder.environment())[-600:], end="")
    written = os.path.join(parent, "build", "recipes")
    if not os.path.isdir(written):
        fail(f"the packager's command wrote no {written}")
    return written


# What a check step must pass: the program's behaviour, as people and
# programs meet it.
BEHAVIOUR = {"cases", "cases-with-arguments", "differential", "pipes", "terminal"}


def check_step(output, name):
    """The recipe's check step ran the behaviour tests, skipping memcheck alone."""
    missing = sorted(BEHAVIOUR - set(results.summary(output, "passed")))
    skipped = results.summary(output, "skipped")
    if skipped != ["memcheck"] or missing:
        fail(f"{name} skipped {skipped}, not memcheck alone (valgrind is no build dependency), or did not "
             f"pass {missing}")
    print(f"ok  {name} passed {', '.join(sorted(BEHAVIOUR))} and the rest, skipping memcheck alone")


def check_package(root, recipe):
    """The recipe's package, unpacked or installed under root (check_tree)."""
    return check_tree(root, LAYOUTS[recipe], NOTICES[recipe])


def check_tree(root, layout, notices):
    """A tree of the shared form's files, a package's or an installed one,
    under root: exactly the files of layout, its program (the first of
    them) linked to the C and C++ libraries and answering the case table,
    and its notices (at notices, of root), which name what the shared
    form carries, with the whole GCC Runtime Library Exception."""
    check_layout(root, layout)
    program = os.path.join(root, layout[0])
    elf = Elf(program)
    if not {"libc.so.6", "libstdc++.so.6"} <= set(elf.needed):
        fail(f"its program needs {elf.needed}: not the shared form, which links the C and C++ libraries")
    failed, count = cases.run_table(Runner([program]))
    if failed or not count:
        fail(f"its program failed {failed} of {count} cases")
    print(f"its program needs {', '.join(elf.needed)}, and answers the {count} cases of the table")
    notices = os.path.join(root, notices)
    with (gzip.open if notices.endswith(".gz") else open)(notices, "rt") as f:
        text = f.read()
    headings = sorted(re.findall(r"\n\n(\S[^\n]*)\n  from:    ", text))
    if headings != licenses.NOTICES_OF_FORM["shared"] or not whole_texts.carries(text, whole_texts.GCC_EXCEPTION):
        fail(f"its notices name {headings}, not {licenses.NOTICES_OF_FORM['shared']} alone, with the whole "
             f"{whole_texts.GCC_EXCEPTION}")
    print(f"its notices name {', '.join(headings)}, with all of {whole_texts.GCC_EXCEPTION}")
    return program


def libraries_into(root, program):
    """Copies into root the libraries the program needs of this system (its
    loader, and what it names as needed, as ldd finds them), where they
    are here, so that it runs there."""
    found = run(["ldd", program], "ldd").stdout
    paths = re.findall(r"=> (/\S+)", found) + re.findall(r"^\s*(/\S+) \(", found, re.MULTILINE)
    for path in paths:
        target = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(os.path.realpath(path), target)
    return [os.path.join(root, path.lstrip("/")) for path in paths]


def runs_in(root, layout):
    """The installed program answers the terminal-session cases with root as its root."""
    runner = Runner(["/" + layout[0]], launcher=in_root([f"--root={root}"]))
    failed, count = cases.run_table(runner, "a terminal session")
    if failed or not count:
        fail(f"in its root, the installed program failed {failed} of {count} cases")
    print(f"installed in an empty root, with the libraries it needs of the system, it answers the {count} cases of "
          f"the terminal session there")


def rpm(args, builder, tarball, tree, written):
    """rpmbuild -ba with Fedora's macros, then rpm --root: install, run, erase."""
    top = os.path.join(builder.work, "rpmbuild")
    sources = os.path.join(top, "SOURCES")
    os.makedirs(sources)
    shutil.copy(tarball, sources)
    recipe_file = os.path.join(written, "fedora", "multiply.rpmspec")
    builder.hand_over(tree)
    # Debian's rpm holds no Fedora package, so none of the build's
    # dependencies is known to it (--nodeps); Fedora's macros are loaded.
    built = builder.run(["rpmbuild", "-ba", "--nodeps", "--load", os.path.join(DATA, "fedora.macros"),
                         "--define", f"_topdir {top}", "--define", "_smp_mflags -j2", recipe_file],
                        "rpmbuild -ba", builder.work, builder.environment())
    print(built[-2500:])
    check_step(built, "%check")
    arch = run(["rpm", "--eval", "%{_arch}"], "rpm --eval").stdout.strip()
    binary = os.path.join(top, "RPMS", arch, f"multiply-{args.version}-1.{arch}.rpm")
    source = os.path.join(top, "SRPMS", f"multiply-{args.version}-1.src.rpm")
    for path in (binary, source):
        if not os.path.exists(path):
            fail(f"rpmbuild made no {os.path.relpath(path, top)}: it made "
                 f"{sorted(os.path.relpath(p, top) for p in glob.glob(os.path.join(top, '*RPMS', '**', '*.rpm'), recursive=True))}")
    print(f"rpmbuild made {os.path.relpath(binary, top)} and {os.path.relpath(source, top)}")
    marked = run(["rpm", "-qp", "--nosignature", "--licensefiles", binary], "rpm -qp").stdout.split()
    if sorted(marked) != sorted("/" + path for path in LAYOUTS["rpm"][3:]):
        fail(f"the .rpm marks {marked} as its license files, not its LICENSE and THIRD-PARTY-NOTICES")
    said = run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE}", binary], "rpm -qp --qf").stdout
    if said != licenses.expression(licenses.LINUX):
        fail(f"the .rpm's License is {said!r}, not {licenses.expression(licenses.LINUX)!r}: what its program carries")
    print(f"License: {said}")

    root = fresh_directory(os.path.join(builder.work, "root"))
    rpm_root = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
    run(in_root([*rpm_root, "--initdb"]), "rpm --initdb")
    # The C and C++ libraries it requires are this system's, not rpm's.
    install_run_remove("rpm", root, rpm_root, ["-i", "--nodeps", "--nosignature", binary],
                       lambda out: out.split(), ["-ql", "multiply"], ["-e", "multiply"])


def install_run_remove(recipe, root, tool, install, listing, list_command, remove):
    """The package installed into the empty root by its tool (rpm or
    pacman, as root of a user namespace of its own), checked and run there,
    and removed, leaving none of the files the tool listed of it."""
    run(in_root([*tool, *install]), f"{tool[0]} {install[0]}")
    listed = listing(run(in_root([*tool, *list_command]), f"{tool[0]} {list_command[0]}").stdout)
    libraries = libraries_into(root, os.path.join(root, LAYOUTS[recipe][0]))
    check_package_in(root, recipe, libraries)
    runs_in(root, LAYOUTS[recipe])
    run(in_root([*tool, *remove]), f"{tool[0]} {remove[0]}")
    left = left_behind(root, listed)
    if left:
        fail(f"{tool[0]} {remove[0]} left {left}")
    print(f"{tool[0]} {remove[0]} removed every file it had installed")


def check_package_in(root, recipe, libraries):
    """check_package on a root that holds, beside the package, only the
    libraries copied into it and rpm's or pacman's database."""
    package = fresh_directory(os.path.join(os.path.dirname(root), f"{recipe}-files"))
    for path in LAYOUTS[recipe]:
        os.makedirs(os.path.dirname(os.path.join(package, path)), exist_ok=True)
        shutil.copy(os.path.join(root, path), os.path.join(package, path))
    extra = [path for path in files_under(root) if os.path.join(root, path) not in libraries
             and not os.path.dirname(path).startswith("var/lib/") and path not in LAYOUTS[recipe]]
    # Fedora's packages hold a link from the program's build ID to it.
    links = [path for path in extra if path.startswith("usr/lib/.build-id/")]
    for path in links:
        if os.path.realpath(os.path.join(root, path)) != os.path.join(root, LAYOUTS[recipe][0]):
            fail(f"{path} is not a link to the program")
    extra = [path for path in extra if path not in links]
    if extra:
        fail(f"installing it put {extra} into the root, beyond its files")
    print(f"it holds, beside them, {', '.join(links) or 'nothing'}")
    check_package(package, recipe)


def arch(args, builder, tarball, tree, written):
    """makepkg with Arch's makepkg.conf, then pacman -r: install, run, remove."""
    directory = os.path.join(builder.work, "makepkg")
    os.makedirs(directory)
    shutil.copy(os.path.join(written, "arch", "PKGBUILD"), directory)
    # The source, where makepkg looks before it downloads (SRCDEST), by the
    # name the PKGBUILD's source gives it.
    sources = os.path.join(builder.work, "sources")
    os.makedirs(sources)
    shutil.copy(tarball, sources)
    builder.hand_over(tree)
    environment = builder.environment(SRCDEST=sources, PKGDEST=directory, MAKEFLAGS="-j2",
                                      BUILDDIR=os.path.join(builder.work, "makepkg-build"))
    # The build's dependencies are Debian's packages here, which pacman
    # does not know (--nodeps).
    built = builder.run(["makepkg", "--config", os.path.join(DATA, "makepkg.conf"), "--nodeps", "--noconfirm"],
                        "makepkg", directory, environment)
    print(built[-2500:])
    check_step(built, "check()")
    made = sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.pkg.tar.*")))
    package = f"multiply-{args.version}-1-x86_64.pkg.tar.zst"
    if package not in made:
        fail(f"makepkg made {made}, not {package}")
    print(f"makepkg made {', '.join(made)}")
    said = package_licenses(os.path.join(directory, package))
    if said != licenses.LINUX:
        fail(f"the package's licenses are {said}, not {licenses.LINUX}: what its program carries")
    print(f"license: {', '.join(said)}")

    root = fresh_directory(os.path.join(builder.work, "root"))
    pacman = pacman_on(root, builder.work)
    # Its dependencies, the C and C++ libraries, are this system's (-dd).
    install_run_remove("arch", root, pacman, ["-U", "-dd", os.path.join(directory, package)],
                       lambda out: [line.split(" ", 1)[1] for line in out.splitlines()], ["-Ql", "multiply"],
                       ["-R", "multiply"])


def package_licenses(package):
    """The licenses an Arch package gives, as its .PKGINFO lists them."""
    info = run(["bsdtar", "-xOf", package, ".PKGINFO"], "bsdtar -xOf .PKGINFO").stdout
    return re.findall(r"^license = (.+)$", info, re.MULTILINE)


# Each recipe: how it is built, and the tools that needs.
RECIPES = {"rpm": (rpm, ["rpmbuild", "rpm", "ldd"]),
           "arch": (arch, ["makepkg", "pacman", "bsdtar", "fakeroot", "zstd", "ldd"])}


def main():
    args = command_line(__doc__, "--recipe", "--work", "--record", "source", recipe=RECIPES)
    args.source = os.path.abspath(args.source)
    with open(args.record) as f:
        args.version = json.load(f)["project"]["version"]
    build, tools = RECIPES[args.recipe]
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        skip(f"{', '.join(missing)} {'is' if len(missing) == 1 else 'are'} not installed")
    hide = ("valgrind",) if args.recipe == "debian" else ("valgrind", "dpkg", "apt")
    builder = Builder(args.work, hide=hide)
    tarball, tree = builder.source(args.source, args.version, writable=True)
    written = recipes(builder, tarball, tree)
    build(args, builder, tarball, tree, written)


if __name__ == "__main__":
    main()
