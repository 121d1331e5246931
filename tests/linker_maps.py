"""Checks which outside files the notices read off each linker's map, link-time optimisation's partitions left out.

    linker_maps.py --work DIR

cmake/notices.py reads the files that gave the program code from the
link's map, whichever linker wrote it. tests/data/maps holds excerpts
("..." where lines are left out) of the maps of one program linked
statically against libstdc++ and libgcc with link-time optimisation by
each pairing the builds use or a user may: GCC with GNU ld and with
gold, Clang thin LTO with lld (whose partition is lto.tmp) and with GNU
ld, Debian's clang's default (whose partition is /tmp/lto-llvm-<hex>.o,
which the link removes). Their paths stand under @ROOT@, a tree this
test makes in DIR with the outside files in it as a link finds them,
and no partition: each map must give those files, and nothing else.
"""

import os
import runpy

from support import command_line, fail, fresh_directory

HERE = os.path.dirname(os.path.abspath(__file__))
GCC = "usr/lib/gcc/x86_64-linux-gnu/12"
RUNTIME = [f"{GCC}/libstdc++.a", f"{GCC}/libgcc_eh.a", f"{GCC}/crtbeginS.o", f"{GCC}/crtendS.o"]
# The outside files each map names, as the link found them (its C start
# files from where that compiler driver looks).
MAPS = {
    "gcc-bfd": RUNTIME + ["usr/lib/x86_64-linux-gnu/Scrt1.o", "usr/lib/x86_64-linux-gnu/crti.o",
                          "usr/lib/x86_64-linux-gnu/crtn.o"],
    "gcc-gold": RUNTIME + ["usr/lib/x86_64-linux-gnu/Scrt1.o", "usr/lib/x86_64-linux-gnu/crti.o",
                           "usr/lib/x86_64-linux-gnu/crtn.o"],
    "clang-lld": RUNTIME + ["lib/x86_64-linux-gnu/Scrt1.o", "lib/x86_64-linux-gnu/crti.o",
                            "lib/x86_64-linux-gnu/crtn.o"],
    "clang-bfd": RUNTIME + ["lib/x86_64-linux-gnu/Scrt1.o", "lib/x86_64-linux-gnu/crti.o",
                            "lib/x86_64-linux-gnu/crtn.o"],
}


def main():
    args = command_line(__doc__, "--work")
    root = fresh_directory(args.work)
    # The build's notices.py, by its path: the tests have a notices.py of their own.
    linked_files = runpy.run_path(os.path.join(HERE, "..", "cmake", "notices.py"))["linked_files"]
    # Clang's driver names GCC's files by way of /usr/bin/.. .
    os.makedirs(os.path.join(root, "usr", "bin"))
    for name in sorted({name for names in MAPS.values() for name in names}):
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        open(os.path.join(root, name), "w").close()
    problems = []
    for name, expected in MAPS.items():
        with open(os.path.join(HERE, "data", "maps", f"{name}.map")) as f:
            text = f.read().replace("@ROOT@", root)
        found = sorted(os.path.relpath(path, root) for path in linked_files(text))
        if found != sorted(expected):
            problems.append(f"{name}.map: read {found}, not {sorted(expected)}")
        else:
            print(f"ok  {name}.map: the {len(found)} outside files, no partition")
    if problems:
        fail("the notices read other files off a linker's map than the link took:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    main()
