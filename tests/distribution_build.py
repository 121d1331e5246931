"""Builds the source tarball with plain CMake and one distribution's flags, as its builder would, and checks it.

    distribution_build.py --build NAME --work DIR --version V SOURCE
    distribution_build.py --list

The tree at SOURCE is made into its source tarball (as the release makes
it), unpacked read-only, and built out of tree in the shared form (the
default, as distributions build it) by tests/builder.py's builder: as a
user, without network or terminal, with the flags of BUILDS[NAME] given
as that distribution gives them, through CFLAGS, CXXFLAGS and LDFLAGS,
without valgrind, which no build dependency brings, and for Fedora and
Arch without the dpkg tools on PATH. Then, in the same way:

- ctest runs the labels behaviour and image, which must pass, skipping
  nothing but the tests whose tools the build hides, which must say why,
  under CI=true too, and fail where MULTIPLY_NO_SKIP=1 asks for no skipped
  test (MULTIPLY_NO_SKIP is not the builder's: the project's CI sets it);
- cmake --install with DESTDIR installs it; the installed tree must hold
  the files an installed tree holds (INSTALLED), and, as a recipe's
  package must (tests/recipes.py's check_tree), its program must link
  the C and C++ libraries and answer the whole case table, and its
  notices must name what the shared form carries, whatever the flags,
  link-time optimisation included, and carry the whole GCC Runtime
  Library Exception.

It prints the program's size and hardening-check's findings (from
Debian's devscripts, where it is there). --list prints the builds' names.
"""

import os
import platform
import re
import shutil
import sys

import recipes
import results
from builder import Builder
from support import command_line, fail, run, skip

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")


def debian_flags(source):
    """dpkg-buildflags, as debian/rules asks for them, with CPPFLAGS added
    to CFLAGS and CXXFLAGS as debhelper adds them for CMake."""
    with open(os.path.join(source, "cmake", "distributions", "debian", "rules")) as f:
        options = re.search(r"^export DEB_BUILD_MAINT_OPTIONS\s*=\s*(.+)$", f.read(), re.MULTILINE).group(1)
    environment = dict(os.environ, DEB_BUILD_MAINT_OPTIONS=options.strip())
    flags = {name: run(["dpkg-buildflags", "--get", name], env=environment).stdout.strip()
             for name in ("CPPFLAGS", "CFLAGS", "CXXFLAGS", "LDFLAGS")}
    cppflags = flags.pop("CPPFLAGS")
    return {"CFLAGS": f"{flags['CFLAGS']} {cppflags}", "CXXFLAGS": f"{flags['CXXFLAGS']} {cppflags}",
            "LDFLAGS": flags["LDFLAGS"]}


def fedora_flags(source):
    """Fedora's %build_cflags, %build_cxxflags and %build_ldflags, as
    tests/data/fedora.macros defines them, read by rpm."""
    def value(macro):
        return run(["rpm", "--load", os.path.join(DATA, "fedora.macros"), "--eval", f"%{{{macro}}}"]).stdout.strip()
    return {"CFLAGS": value("build_cflags"), "CXXFLAGS": value("build_cxxflags"), "LDFLAGS": value("build_ldflags")}


def arch_flags(source):
    """Arch's makepkg.conf flags (tests/data/makepkg.conf), as makepkg
    gives them with its options debug and lto on."""
    script = ('source "$0"; printf "%s\\n" "$CFLAGS $DEBUG_CFLAGS $LTOFLAGS" "$CXXFLAGS $DEBUG_CXXFLAGS $LTOFLAGS" '
              '"$LDFLAGS $LTOFLAGS"')
    lines = run(["bash", "-c", script, os.path.join(DATA, "makepkg.conf")]).stdout.splitlines()
    return dict(zip(("CFLAGS", "CXXFLAGS", "LDFLAGS"), (" ".join(line.split()) for line in lines)))


# Each build: its compilers, CMake's generator and build type, the rest
# of its cmake arguments, its flags, the tools its builder lacks, and the
# tests its ctest may skip for that. Debian's and Arch's builds are their
# helpers' (dh's and the packaging guidelines'); Fedora's %cmake gives no
# build type.
BUILDS = {
    "debian": dict(cc="gcc", cxx="g++", generator="Unix Makefiles", type="None", flags=debian_flags,
                   cmake=["-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_VERBOSE_MAKEFILE=ON"], needs="dpkg-buildflags"),
    "fedora": dict(cc="gcc", cxx="g++", generator="Ninja", type="", flags=fedora_flags,
                   cmake=["-DCMAKE_INSTALL_PREFIX:PATH=/usr", "-DCMAKE_INSTALL_DO_STRIP:BOOL=OFF",
                          "-DCMAKE_CXX_FLAGS_RELEASE:STRING=-DNDEBUG"],
                   hide=("dpkg", "apt"), needs="rpm", x86_64=True),
    "arch": dict(cc="gcc", cxx="g++", generator="Unix Makefiles", type="None", flags=arch_flags,
                 cmake=["-DCMAKE_INSTALL_PREFIX=/usr", "-Wno-dev"], hide=("dpkg", "apt"), needs="bash", x86_64=True),
    "clang-thin-lto": dict(cc="clang", cxx="clang++", generator="Ninja", type="RelWithDebInfo",
                           flags=lambda source: {"CFLAGS": "-flto=thin", "CXXFLAGS": "-flto=thin",
                                                 "LDFLAGS": "-flto=thin -fuse-ld=lld"},
                           cmake=["-DCMAKE_INSTALL_PREFIX=/usr"], needs="clang++"),
    # A builder without tmux, in a CI service's environment: the tests
    # that need a terminal are skipped, saying why, until the project's
    # own setting asks for no skipped test.
    # It links with gold, as lld links the one before: the notices read
    # what each linker's map says the link put in.
    "gcc-ipo-debug": dict(cc="gcc", cxx="g++", generator="Unix Makefiles", type="Debug",
                          flags=lambda source: {"LDFLAGS": "-fuse-ld=gold"},
                          cmake=["-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"],
                          needs="g++", hide=("tmux",), ci=True, skips={"terminal": "tmux is not installed",
                                                                       "retry": "tmux is not installed",
                                                                       "no-terminal": "tmux is not installed"}),
}
# What an installed tree holds, under DESTDIR.
INSTALLED = ["usr/bin/multiply", "usr/share/doc/multiply/LICENSE", "usr/share/doc/multiply/README",
             "usr/share/doc/multiply/THIRD-PARTY-NOTICES", "usr/share/man/man1/multiply.1"]


def report(program, flags):
    """What the flags made of the program: its size, and what
    hardening-check finds in it."""
    print(f"{program}: {os.path.getsize(program)} bytes")
    found = run(["hardening-check", program], check=False) if shutil.which("hardening-check") else None
    print(found.stdout if found else "hardening-check is not installed (Debian's devscripts): no findings")


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(BUILDS))
        return
    args = command_line(__doc__, "--build", "--work", "--version", "source", build=BUILDS)
    build = BUILDS[args.build]
    if not shutil.which(build["needs"]):
        skip(f"{build['needs']} is not installed")
    if build.get("x86_64") and platform.machine() != "x86_64":
        skip(f"the {args.build} flags written down here are those of x86-64, and this is {platform.machine()}")
    flags = build["flags"](os.path.abspath(args.source))
    # No build dependency brings valgrind: memcheck is skipped, saying so,
    # as in the recipes' builds (the memcheck workflow runs it).
    builder = Builder(args.work, hide=("valgrind", *build.get("hide", ())))
    _, tree = builder.source(os.path.abspath(args.source), args.version)
    print(f"the unpacked tree is {tree}, a path of {len(os.fsencode(tree))} bytes; TMPDIR is {builder.tmp}")
    objects = os.path.join(builder.work, "build")
    destination = os.path.join(builder.work, "installed")
    builder.hand_over(tree)
    environment = builder.environment(CC=build["cc"], CXX=build["cxx"], **flags, **({"CI": "true"} if build.get("ci") else {}))
    print("\n".join(f"{name}={value}" for name, value in sorted(flags.items())))
    print(f"PATH holds no {', '.join(name + '*' for name in builder.hidden)}")

    builder.run(["cmake", "-S", tree, "-B", objects, "-G", build["generator"], f"-DCMAKE_BUILD_TYPE={build['type']}",
                 *build["cmake"]], "configuring", builder.work, environment)
    builder.run(["cmake", "--build", objects, "--parallel", "2"], "building", builder.work, environment)
    tested = builder.run(["ctest", "--test-dir", objects, "-L", "^(behaviour|image)$", "--output-on-failure",
                          "--parallel", "2", "--output-junit", results.JUNIT], "ctest -L 'behaviour|image'",
                         builder.work, environment)
    print(tested[-3000:])
    ran = results.read(objects)
    skips = {"memcheck": "valgrind is not installed", **build.get("skips", {})}
    if results.named(ran, "skipped") != sorted(skips):
        fail(f"ctest skipped {results.named(ran, 'skipped') or 'nothing'}, not {sorted(skips) or 'nothing'}")
    for test, reason in sorted(skips.items()):
        strict = builder.run(["ctest", "--test-dir", objects, "-R", f"^{test}$", "--verbose"],
                             f"ctest -R {test}", builder.work, dict(environment, MULTIPLY_NO_SKIP="1"), check=False)
        if reason not in (ran[test].skipped_because() or "") or strict.returncode == 0 or reason not in strict.stdout:
            fail(f"{test}: without {', '.join(build['hide'])}, CI={environment.get('CI', '')!r} must skip it, saying "
                 f"'{reason}', and MULTIPLY_NO_SKIP=1 must fail it:\n{ran[test].output}\n{strict.stdout}")
        print(f"{test}: skipped ('{reason}')" + (f" under CI={environment['CI']}" if environment.get("CI") else "")
              + ", failed with MULTIPLY_NO_SKIP=1")
    builder.run(["cmake", "--install", objects], "installing with DESTDIR", builder.work,
                dict(environment, DESTDIR=destination))

    print("installed with DESTDIR:")
    report(recipes.check_tree(destination, INSTALLED, INSTALLED[3]), flags)


if __name__ == "__main__":
    main()
