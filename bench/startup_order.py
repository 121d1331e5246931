"""Writes cmake/startup-order.ld: the code a start runs, gathered in one place.

    python3 bench/startup_order.py

A start of the static program (the tarballs') runs a few hundred
functions of the C library and the C++ runtime, spread over a megabyte of
code, and each page of them that it touches costs it a page fault. The
linker script this writes puts them together, in an output section of
their own before .text, so that a start touches fewer pages
(bench/README.md has the figures).

It builds the static program of the linux-x86_64 preset with its symbols
(RelWithDebInfo: not stripped), runs it once under valgrind's lackey,
which traces the code it runs, and finds in the link map which input
section each piece of it came from: a section of its own (the C++ runtime
is built with -ffunction-sections) or the code of an object in an archive
(the C library is not). They are listed in the order the start first runs
them, each as an input section pattern, so a pattern that names nothing,
on another architecture or after an update of a library, does no harm:
that code stays where it was. Run it again when the libraries change much.
"""

import bisect
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cmake", "startup-order.ld")
HEADER = """\
/* The code a start of a static multiply runs, gathered before .text so
   that a start touches fewer pages of the program, in the order it runs
   them. Written by bench/startup_order.py; do not edit. */
"""


def addresses_run(program):
    """The addresses of the code a start runs, in the order it first runs
    them: the superblocks valgrind's lackey traces."""
    done = subprocess.run(["valgrind", "--tool=lackey", "--trace-superblocks=yes", program],
                          input=b"2.5\n4\n", capture_output=True, check=True)
    return [int(line.split()[1], 16) for line in done.stderr.decode().splitlines() if line.startswith("SB ")]


def code_sections(map_path):
    """The code sections of the link map that hold anything: address,
    size, section name and the file it came from, by address."""
    with open(map_path) as f:
        lines = f.read().split("\n")
    lines = lines[lines.index("Linker script and memory map"):]
    found = []
    for at, line in enumerate(lines):
        section = re.match(r"^ (\.text\S*)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+))?$", line)
        if not section:
            continue
        name, address, size, source = section.groups()
        if address is None and at + 1 < len(lines):
            # A long section name puts the rest on the next line.
            wrapped = re.match(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)$", lines[at + 1])
            if wrapped:
                address, size, source = wrapped.groups()
        if address and int(size, 16) > 0:
            found.append((int(address, 16), int(size, 16), name, source))
    return sorted(found)


def sections_run(addresses, sections):
    """The sections that hold the addresses, each once, in the order the
    addresses first fall in them."""
    starts = [section[0] for section in sections]
    order, seen = [], set()
    for address in addresses:
        at = bisect.bisect_right(starts, address) - 1
        if at >= 0 and address < starts[at] + sections[at][1]:
            key = sections[at][2:]
            if key not in seen:
                seen.add(key)
                order.append(key)
    return order


def pattern(section, source):
    """A linker script's input section pattern for a section of a file:
    archive:member for a member of an archive, by file name."""
    member = re.match(r"^(.*\.a)\((.*)\)$", source)
    if member:
        return f"*{os.path.basename(member.group(1))}:{member.group(2)}({section})"
    return f"*{os.path.basename(source)}({section})"


def main():
    with tempfile.TemporaryDirectory() as scratch:
        build = os.path.join(scratch, "build")
        for step in (["cmake", "--preset", "linux-x86_64", "-B", build, "-DBUILD_TESTING=OFF",
                      "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                     ["cmake", "--build", build, "--target", "multiply-static"]):
            subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        addresses = addresses_run(os.path.join(build, "multiply-static"))
        order = sections_run(addresses, code_sections(os.path.join(build, "multiply-static.map")))
    # The program's own code is where the build puts it.
    placed = [pattern(*entry) for entry in order if not entry[1].startswith("CMakeFiles/")]
    with open(OUT, "w") as f:
        f.write(HEADER + "SECTIONS\n{\n  .text.start :\n  {\n")
        f.write("".join(f"    {entry}\n" for entry in placed))
        f.write("  }\n}\nINSERT BEFORE .text;\n")
    print(f"{OUT}: the {len(placed)} sections a start runs code of", file=sys.stderr)


if __name__ == "__main__":
    main()
