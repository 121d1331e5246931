"""Checks what a Linux program with the C++ runtime inside needs at run time.

    shared_libraries.py [--glibc VERSION] PROGRAM

It may need the GNU C library (libc, libm and the loader), and nothing
else: the C++ runtime is inside. The newest version of the C library's
symbols that it asks for is the oldest C library it runs on, and must be
the VERSION its platform declares, which its package states.
"""

import argparse
import re
import subprocess

from support import fail

ALLOWED = re.compile(r"^(libc\.so\.6|libm\.so\.6|ld-linux[-.\w]*\.so\.[0-9]+|ld64\.so\.[0-9]+)$")


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glibc", help="the oldest C library the platform declares")
    parser.add_argument("program")
    args = parser.parse_args()

    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", args.program],
                             capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    versions = subprocess.run(["readelf", "--version-info", "--wide", args.program],
                              capture_output=True, text=True, check=True).stdout
    glibc = sorted(set(re.findall(r"Name: GLIBC_([0-9.]+)", versions)), key=version_key)
    print(f"needs {', '.join(needed)}; C library symbol versions {', '.join(glibc)}")

    problems = [f"needs {library}, which is not the C library" for library in needed if not ALLOWED.match(library)]
    if "libc.so.6" not in needed:
        problems.append("does not link the C library dynamically")
    newest = glibc[-1] if glibc else None
    if args.glibc and newest != args.glibc:
        problems.append(f"needs the C library {newest}, but its platform declares {args.glibc}")
    if problems:
        fail("\n  ".join([args.program] + problems))
    print(f"runs with the GNU C library {newest} or newer"
          + (", as its platform declares" if args.glibc else ""))


if __name__ == "__main__":
    main()
