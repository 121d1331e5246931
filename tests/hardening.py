"""Checks the hardening a program claims, read from the file itself.

    hardening.py --form runtime|shared|static PROGRAM
    hardening.py --table

The table below (EXPECTED) is what doc/building.md claims, and all that it
claims: --table prints it as building.md's Hardening section has it,
which the documents test finds there word for word. Each property is read
from the program's own headers (ELF, with readelf; PE, with
tests/windows_image.py's reader), never taken from the flags the build
passed.
"""

import argparse

from elf import Elf
from support import fail
from windows_image import Image

# What each kind of program must show: the Linux program linked to the C
# library (the .deb's, and a distribution's build), the static one (the
# tarball's and the RPM's), and the Windows programs, which are static.
SHARED, STATIC = "Linux, the C library shared (the .debs')", "Linux, static (the tarballs' and RPMs')"
EXPECTED = {
    SHARED: ["PIE", "RELRO", "BIND_NOW", "non-executable stack"],
    STATIC: ["RELRO", "non-executable stack"],
    "32-bit Windows": ["ASLR", "DEP"],
    "64-bit Windows": ["ASLR", "high-entropy ASLR", "DEP"],
}


def table():
    """EXPECTED, as a Markdown table."""
    return "| program | properties |\n|---|---|\n" + "".join(
        f"| {kind} | {', '.join(properties)} |\n" for kind, properties in EXPECTED.items())

DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x0040, 0x0100, 0x0020


def windows_facts(data):
    image = Image(data)
    kind = "64-bit Windows" if image.magic == 0x20B else "32-bit Windows"
    has = {"ASLR": DYNAMIC_BASE, "high-entropy ASLR": HIGH_ENTROPY_VA, "DEP": NX_COMPAT}
    return kind, {name for name, bit in has.items() if image.dll_characteristics & bit}


def linux_facts(path, form):
    elf = Elf(path)
    kind = STATIC if form == "static" else SHARED
    has = {"PIE": elf.pie, "RELRO": elf.relro, "BIND_NOW": elf.bind_now, "non-executable stack": elf.nx_stack}
    return kind, {name for name, present in has.items() if present}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", action="store_true", help="print the table of what each kind claims")
    parser.add_argument("--form", choices=("runtime", "shared", "static"))
    parser.add_argument("program", nargs="?")
    args = parser.parse_args()
    if args.table:
        return print(table(), end="")
    if not args.form or not args.program:
        parser.error("--form and PROGRAM, or --table")
    with open(args.program, "rb") as f:
        data = f.read()
    kind, found = windows_facts(data) if data[:2] == b"MZ" else linux_facts(args.program, args.form)
    expected = set(EXPECTED[kind])
    print(f"{args.program} ({kind}): {', '.join(sorted(found)) or 'no hardening'}")
    if not expected <= found:
        fail(f"{args.program} lacks {', '.join(sorted(expected - found))}, which a program of its kind "
             f"({kind}) claims")
    print(f"it has all that its kind claims: {', '.join(sorted(expected))}")


if __name__ == "__main__":
    main()
