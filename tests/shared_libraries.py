"""Checks what a Linux program with the C++ runtime inside needs at run time.

    shared_libraries.py [--glibc VERSION] PROGRAM

It may need the GNU C library (libc and libm, and the loader its own
headers ask for as their program interpreter), and nothing else: the C++
runtime is inside. The newest version of the C library's symbols that it
asks for is the oldest C library it runs on, and must be the VERSION its
platform declares, which its package states.
"""

import argparse
import os

from elf import Elf
from support import fail


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glibc", help="the oldest C library the platform declares")
    parser.add_argument("program")
    args = parser.parse_args()

    elf = Elf(args.program)
    print(f"needs {', '.join(elf.needed)}, loaded by {elf.interpreter}; "
          f"C library symbol versions {', '.join(elf.glibc)}")
    allowed = {"libc.so.6", "libm.so.6"} | ({os.path.basename(elf.interpreter)} if elf.interpreter else set())
    problems = [f"needs {library}, which is not the C library" for library in elf.needed if library not in allowed]
    if "libc.so.6" not in elf.needed or not elf.interpreter:
        problems.append("does not link the C library dynamically")
    newest = elf.glibc[-1] if elf.glibc else None
    if args.glibc and newest != args.glibc:
        problems.append(f"needs the C library {newest}, but its platform declares {args.glibc}")
    if problems:
        fail("\n  ".join([args.program] + problems))
    print(f"runs with the GNU C library {newest} or newer"
          + (", as its platform declares" if args.glibc else ""))


if __name__ == "__main__":
    main()
