"""Checks which Debian release's texts the notices quote: the tree's own for the releases it has texts of, else the host's copyright file.

    release_texts.py --work DIR COMPONENTS -- PROGRAM

cmake/notices.py is run on a map of the C library's start files from a
stand-in root in DIR, with a dpkg database of its own (as a sysroot has)
that says libc6-dev holds them, a copyright file of libc6-dev written
here in Debian's machine-readable form, as Debian 13 and later write
theirs, and a lock.json that names the root's release. PROGRAM is the
build's program, whose libraries it needs stand in its notices too. For
each release of CASES the start files' notice must quote the text this
test expects: Debian 12's (whose first line is its own), Debian 13's
(cmake/licenses/trixie), or, for a release the tree has no texts of, the
stand-in copyright file, whole, in the notices and in the Debian
copyright file of the package; and in every case the exception the
start files give in their source.
"""

import json
import os
import subprocess
import sys

from support import arguments, fail, fresh_directory

HERE = os.path.dirname(os.path.abspath(__file__))
# A copyright file in the machine-readable form, of no release the tree
# has texts of.
STAND_IN = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: GNU C Library
Source: https://sourceware.org/glibc/

Files: *
Copyright: 1991-2099 Free Software Foundation, Inc.
License: LGPL-2.1+

License: LGPL-2.1+
 This library is free software; you can redistribute it and/or
 modify it under the terms of the GNU Lesser General Public License
 as published by the Free Software Foundation; either version 2.1 of
 the License, or (at your option) any later version.
 .
 On Debian systems, the complete text of the GNU Lesser General Public
 License can be found in '/usr/share/common-licenses/LGPL-2.1'."""
# A line of each release's text, as this test knows it, that no other
# one has. (A paragraph whose first and last lines the root's copyright
# file has is quoted as that file says it: Debian 13's "Files: *" here.)
DEBIAN_12 = "* Most of the GNU C library is under the following copyright:"
DEBIAN_13 = " This file is part of the GNU C Library."
EXCEPTION = "permission to link the compiled version of this file with other"
# (release, the text its notice must quote, texts it must not)
CASES = [("bookworm", DEBIAN_12, [DEBIAN_13, STAND_IN]), ("trixie", DEBIAN_13, [DEBIAN_12, STAND_IN]),
         ("forky", STAND_IN, [DEBIAN_12, DEBIAN_13])]
START_FILES = ["Scrt1.o", "crti.o", "crtn.o"]


def stand_in_root(root, release):
    """A root that dpkg says holds the start files in libc6-dev, whose
    copyright file is STAND_IN, of release."""
    files = [f"/usr/lib/stand-in/{name}" for name in START_FILES] + ["/usr/share/doc/libc6-dev/copyright"]
    for path in files:
        os.makedirs(os.path.dirname(root + path), exist_ok=True)
        with open(root + path, "w") as f:
            f.write(STAND_IN + "\n" if path.endswith("copyright") else "")
    admin = os.path.join(root, "var", "lib", "dpkg")
    os.makedirs(os.path.join(admin, "info"))
    with open(os.path.join(admin, "info", "format"), "w") as f:
        f.write("1\n")
    with open(os.path.join(admin, "info", "libc6-dev.list"), "w") as f:
        f.write("\n".join(files) + "\n")
    with open(os.path.join(admin, "status"), "w") as f:
        f.write("Package: libc6-dev\nStatus: install ok installed\nArchitecture: all\nSource: glibc\n"
                "Version: 2.99-1\nMaintainer: nobody\nDescription: stand-in\n\n")
    with open(os.path.join(root, "lock.json"), "w") as f:
        json.dump([{"name": "libc6-dev", "suite": release}], f)
    with open(os.path.join(root, "link.map"), "w") as f:
        f.write("".join(f"LOAD {root}/usr/lib/stand-in/{name}\n" for name in START_FILES))


def main():
    args = arguments(__doc__, lambda parser: (parser.add_argument("--work", required=True),
                                              parser.add_argument("components")))
    work = fresh_directory(args.work)
    source = os.path.dirname(os.path.dirname(os.path.abspath(args.components)))
    problems = []
    for release, quoted, not_quoted in CASES:
        root = os.path.join(work, release)
        stand_in_root(root, release)
        notices, copyright_file = os.path.join(work, f"{release}.notices"), os.path.join(work, f"{release}.copyright")
        done = subprocess.run([sys.executable, os.path.join(source, "cmake", "notices.py"), "--components",
                               args.components, "--map", os.path.join(root, "link.map"), "--program",
                               args.command[-1], "--sysroot", root, "--notices", notices, "--copyright",
                               copyright_file, "--installed-as", "usr/bin/multiply", "--license",
                               os.path.join(source, "LICENSE"), "--homepage", "https://multiply.invalid"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            problems.append(f"{release}: cmake/notices.py failed: {done.stderr.strip()}")
            continue
        with open(notices) as f:
            written = f.read()
        with open(copyright_file) as f:
            dep5 = f.read()
        section = written.split("The GNU C Library's start files", 1)[-1]
        wrong = [text.splitlines()[0] for text in not_quoted if text.splitlines()[0] in section]
        # In the Debian copyright file, a License paragraph's text: each
        # line indented by one space, a blank line as " .".
        indented = "\n".join(f" {line}" if line else " ." for line in quoted.splitlines())
        if quoted not in section or EXCEPTION not in section or wrong or indented not in dep5:
            problems.append(f"{release}: the start files' notice does not quote {quoted.splitlines()[0].strip()!r} "
                            f"(and the exception) alone, in the notices and the copyright file; it quotes "
                            f"{wrong or 'no other'}:\n{section[:1500]}")
        else:
            print(f"ok  {release}: the start files' notice quotes {quoted.splitlines()[0].strip()!r}"
                  + (", the whole stand-in copyright file" if quoted == STAND_IN else "")
                  + ", and the exception, in the notices and the copyright file")
    if problems:
        fail("\n".join(problems))


if __name__ == "__main__":
    main()
