"""Checks the hardening a program claims, read from the file itself.

    hardening.py --form runtime|shared|static PROGRAM

The table below is what README and bench/README.md claim, and all that
they claim: each property is read from the program's own headers (ELF,
with readelf; PE, with tests/windows_image.py's reader), never taken from
the flags the build passed.
"""

import argparse

from elf import Elf
from support import fail
from windows_image import Image

# What each kind of program must show: the Linux program linked to the C
# library (the .deb's, and a distribution's build), the static one (the
# tarball's and the RPM's), and the Windows programs, which are static.
EXPECTED = {
    "Linux, C library shared": {"PIE", "RELRO", "BIND_NOW", "non-executable stack"},
    "Linux, static": {"RELRO", "non-executable stack"},
    "32-bit Windows": {"ASLR", "DEP"},
    "64-bit Windows": {"ASLR", "high-entropy ASLR", "DEP"},
}

DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x0040, 0x0100, 0x0020


def windows_facts(data):
    image = Image(data)
    kind = "64-bit Windows" if image.magic == 0x20B else "32-bit Windows"
    has = {"ASLR": DYNAMIC_BASE, "high-entropy ASLR": HIGH_ENTROPY_VA, "DEP": NX_COMPAT}
    return kind, {name for name, bit in has.items() if image.dll_characteristics & bit}


def linux_facts(path, form):
    elf = Elf(path)
    kind = "Linux, static" if form == "static" else "Linux, C library shared"
    has = {"PIE": elf.pie, "RELRO": elf.relro, "BIND_NOW": elf.bind_now, "non-executable stack": elf.nx_stack}
    return kind, {name for name, present in has.items() if present}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--form", required=True, choices=("runtime", "shared", "static"))
    parser.add_argument("program")
    args = parser.parse_args()
    with open(args.program, "rb") as f:
        data = f.read()
    kind, found = windows_facts(data) if data[:2] == b"MZ" else linux_facts(args.program, args.form)
    expected = EXPECTED[kind]
    print(f"{args.program} ({kind}): {', '.join(sorted(found)) or 'no hardening'}")
    if not expected <= found:
        fail(f"{args.program} lacks {', '.join(sorted(expected - found))}, which a program of its kind "
             f"({kind}) claims")
    print(f"it has all that its kind claims: {', '.join(sorted(expected))}")


if __name__ == "__main__":
    main()
