"""Checks that a program's notices name exactly what the link put into it.

    notices.py [--sysroot DIR] COMPONENTS MAP NOTICES BOM

COMPONENTS is cmake/components.toml, MAP the linker's map of the program,
NOTICES and BOM the notices and bill-of-materials components that the
build wrote for it (cmake/notices.py). From the map and the declaration,
read as the build reads them, every file outside the build that gave the
program code must belong to a declared component; each component that gave
code must have its section in the notices, with its notice word for word,
and be in the bill of materials, and nothing else may be in either.
Shared libraries are not part of the program: the one it needs is in the
bill of materials, as needed, and not in the notices. DIR is the sysroot
the platform's C library came from: with it, every component must be
found in a Debian package.

Whatever the declaration says, the notices of a program that the link
gave the GCC runtime must carry the whole GCC Runtime Library Exception,
and those of one it gave the C library's libc.a the whole LGPL-2.1, each
compared with its copy in tests/data.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
import notices  # noqa: E402  (cmake/notices.py, which wrote the files)
from support import fail  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sysroot")
    parser.add_argument("paths", nargs=4, metavar="COMPONENTS MAP NOTICES BOM")
    args = parser.parse_args()
    components_path, map_path, notices_path, bom_path = args.paths
    with open(map_path) as f:
        code, shared = notices.linked_files(f.read())
    found = notices.find(notices.read_components(components_path), code, shared, args.sysroot)
    with open(notices_path, newline="") as f:
        written = f.read().replace("\r\n", "\n")
    with open(bom_path) as f:
        bom = json.load(f)

    problems = []
    for component in found:
        name = component.component["name"]
        files = ", ".join(os.path.basename(path) for path in component.files)
        if "shared" in component.component:
            print(f"{name}, needed of the system: {files}")
            continue
        print(f"{name} ({', '.join(component.packages) or 'no Debian package'}): {files}")
        # Built against a sysroot, everything came from Debian's packages,
        # whose database there, or this machine's, says which.
        if args.sysroot and not component.packages:
            problems.append(f"no Debian package holds {name}'s {files}")
        section = f"\n\n{name}\n  from:    {component.origin()}\n"
        if section not in written:
            problems.append(f"the notices have no section for {name}, from {component.origin()}")
        elif component.notice() not in written:
            problems.append(f"the notices do not have the notice of {name} word for word")
    headings = re.findall(r"\n\n(\S[^\n]*)\n  from:    ", written)
    inside = [c.component["name"] for c in found if "files" in c.component]
    if sorted(headings) != sorted(inside):
        problems.append(f"the notices name {headings}, the link put in {inside}")
    names = {os.path.basename(path) for path in code}
    wanted = []
    if names & {"libstdc++.a", "libgcc.a", "libgcc_eh.a"}:
        wanted.append(("the GCC Runtime Library Exception", "gcc-runtime-library-exception-3.1"))
    if "libc.a" in names:
        wanted.append(("the GNU Lesser General Public License 2.1", "LGPL-2.1"))
    for what, name in wanted:
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", name), encoding="utf-8") as f:
            if f.read().strip() not in written:
                problems.append(f"the notices do not carry the whole text of {what}")
            else:
                print(f"the notices carry the whole text of {what}")
    listed = sorted(entry["bom-ref"] for entry in bom)
    expected = sorted(c.component["id"] for c in found)
    if listed != expected:
        problems.append(f"the bill of materials lists {listed}, the link gives {expected}")
    if problems:
        fail("\n  ".join(["the notices do not match the link:"] + problems))
    print(f"{len(code)} files outside the build gave the program code; all are covered by the "
          f"{len(inside)} components the notices name")


if __name__ == "__main__":
    main()
