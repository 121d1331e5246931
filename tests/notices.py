"""Checks that a program's notices name exactly what the link put into it.

    notices.py [--sysroot DIR] [--form FORM] COMPONENTS MAP PROGRAM NOTICES BOM

COMPONENTS is cmake/components.toml, MAP the linker's map of PROGRAM,
NOTICES and BOM the notices and bill-of-materials components that the
build wrote for it (cmake/notices.py). From the map, the program and the
declaration, read as the build reads them, every file outside the build
that gave the program code must belong to a declared component; each
component that gave code must have its section in the notices, with its
notice word for word, and be in the bill of materials, and nothing else
may be in either. Shared libraries are not part of the program: those it
needs are in the bill of materials, as needed, and not in the notices.
DIR is the sysroot the platform's C library came from: with it, every
component must be found in a Debian package. Where dpkg knows the
package a component came from, each paragraph of the texts its notice
copies from that package's copyright file must stand there, verbatim.

Whatever the declaration says, read from the program and the map here:
the shared libraries the build's reader finds in the program are those
readelf finds (DT_NEEDED), for every class and byte order; its notices
must name the C++ library inside it exactly when it does not
load the shared one, and the C library inside it exactly when it loads
no C library; those of a program that the link gave the GCC runtime
must carry the whole GCC Runtime Library Exception, and those of one it
gave the C library's libc.a the whole LGPL-2.1 (tests/whole_texts.py).
FORM (shared, runtime or static) names what the notices of that form
must name, as a test writes it down.
"""

import argparse
import json
import os
import re
import sys
import tempfile

import licenses
import whole_texts
from elf import Elf
from support import fail, run

HERE = os.path.dirname(os.path.abspath(__file__))


def paragraphs(text):
    return [paragraph.strip("\n") for paragraph in re.split(r"\n[ \t]*\n", text) if paragraph.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sysroot")
    parser.add_argument("--form", choices=licenses.NOTICES_OF_FORM)
    parser.add_argument("paths", nargs=5, metavar="COMPONENTS MAP PROGRAM NOTICES BOM")
    args = parser.parse_args()
    components_path, map_path, program, notices_path, bom_path = args.paths
    # What the build's reader (cmake/notices.py) reads of the map and the
    # program, and finds of the declaration.
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "report.json")
        run([sys.executable, os.path.join(HERE, "..", "cmake", "notices.py"), "--components", components_path,
             "--map", map_path, "--program", program, "--report", path,
             *(["--sysroot", args.sysroot] if args.sysroot else [])], "cmake/notices.py --report")
        with open(path) as f:
            read = json.load(f)
    code, found = read["code"], read["components"]
    with open(notices_path, newline="") as f:
        written = f.read().replace("\r\n", "\n")
    with open(bom_path) as f:
        bom = json.load(f)

    problems = []
    for component in found:
        files = ", ".join(os.path.basename(path) for path in component["files"])
        if not component["inside"]:
            print(f"{component['name']}, needed of the system: {files}")
            continue
        print(f"{component['name']} ({', '.join(component['packages']) or 'no Debian package'}): {files}")
        # Built against a sysroot, everything came from Debian's packages,
        # whose database there, or this machine's, says which.
        if args.sysroot and not component["packages"]:
            problems.append(f"no Debian package holds {component['name']}'s {files}")
        section = f"\n\n{component['name']}\n  from:    {component['origin']}\n"
        if section not in written:
            problems.append(f"the notices have no section for {component['name']}, from {component['origin']}")
        elif component["notice"] not in written:
            problems.append(f"the notices do not have the notice of {component['name']} word for word")
        # The texts copied from Debian's copyright file are still what it says.
        if component["copyright"]:
            with open(component["copyright"], encoding="utf-8") as f:
                original = f.read()
            for part in component["texts"]:
                stale = [p for p in paragraphs(part["text"]) if part["debian"] and p not in original]
                if stale:
                    problems.append(f"licenses/{part['file']} is not what {component['copyright']} says: "
                                    f"it has {len(stale)} paragraphs that file lacks, such as {stale[0][:200]!r}")
            print(f"  its texts stand, verbatim, in {component['copyright']}")
    headings = re.findall(r"\n\n(\S[^\n]*)\n  from:    ", written)
    inside = [c["name"] for c in found if c["inside"]]
    if sorted(headings) != sorted(inside):
        problems.append(f"the notices name {headings}, the link put in {inside}")

    # What the program itself says: the libraries it loads, and the map's archives.
    elf = Elf(program) if open(program, "rb").read(4) == b"\x7fELF" else None
    names = {os.path.basename(path) for path in code}
    if elf and read["needed"] != elf.needed:
        problems.append(f"cmake/notices.py reads {read['needed']} as the libraries the program needs, and readelf "
                        f"{elf.needed}")
    if elf:
        cxx_inside = "libstdc++.a" in names
        if cxx_inside == ("libstdc++.so.6" in elf.needed) or (not elf.needed) != ("libc.a" in names):
            problems.append(f"the program loads {elf.needed or 'no library'}, and the link put in "
                            f"{sorted(names & {'libstdc++.a', 'libc.a'}) or 'neither libstdc++.a nor libc.a'}: "
                            "one of them must hold the C++ library, and of the C library")
        if cxx_inside != any("libstdc++" in heading for heading in headings):
            problems.append(f"the notices {'do not ' if cxx_inside else ''}name libstdc++, and the program "
                            f"{'carries' if cxx_inside else 'loads'} it")
    if args.form and sorted(headings) != sorted(licenses.NOTICES_OF_FORM[args.form]):
        problems.append(f"a {args.form} program's notices name {sorted(licenses.NOTICES_OF_FORM[args.form])}, "
                        f"these {headings}")
    wanted = []
    if names & {"libstdc++.a", "libgcc.a", "libgcc_eh.a"} or any(n.startswith("crtbegin") for n in names):
        wanted.append(whole_texts.GCC_EXCEPTION)
    if "libc.a" in names:
        wanted.append(whole_texts.LGPL)
    for what in wanted:
        if not whole_texts.carries(written, what):
            problems.append(f"the notices do not carry the whole text of {what}")
        else:
            print(f"the notices carry the whole text of {what}")
    listed = sorted(entry["bom-ref"] for entry in bom)
    expected = sorted(c["id"] for c in found)
    if listed != expected:
        problems.append(f"the bill of materials lists {listed}, the link gives {expected}")
    if problems:
        fail("\n  ".join(["the notices do not match the link:"] + problems))
    print(f"{len(code)} files outside the build gave the program code; all are covered by the "
          f"{len(inside)} components the notices name")


if __name__ == "__main__":
    main()
