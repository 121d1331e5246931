"""Writes cmake/startup-order.ld: the code a start runs, gathered in one place.

    python3 cmake/startup-order.py

Run it again when the C library or the compiler changes much: after the
lock (cmake/toolchains/packages.lock.json) moves to another C library,
the startup-order tests say how many of its patterns still gather code
on each platform, against the count each platform declares (STARTUP in
its toolchain file), and fail when too few do.

A start of the static program (the tarballs' and the RPMs') runs a few
hundred functions of the C library and the C++ runtime, spread over a
megabyte of code, and each page of them that it touches costs it a page
fault. The linker script this writes puts them together, in an output
section of their own before .text, so that a start touches fewer pages
(bench/README.md has the figures).

It builds the static program of the linux-x86_64 preset as it is
released, runs it once under gdb, one instruction at a time (a minute or
two), to see the code it runs, and finds in the link map which input section each piece of it
came from: a section of its own (the program and the C++ runtime are
built with -ffunction-sections) or the code of an object in an archive
(the C library is not). They are listed in the order the start first runs
them, each as an input section pattern, so a pattern that names nothing,
on another architecture or after an update of a library, does no harm:
that code stays where it was.

The C library picks each string function's variant for the processor it
runs on (strlen-avx2, strlen-evex, strlen-sse2, ...: the members of
libc.a named after the function's own, strlen.o, which chooses). The
trace shows one processor's choice, so the script lists no variant from
it: for every such function the start calls, it lists all of its
variants, grouped by the instruction set they are for (avx2, evex, sse2,
...), in a fixed order. Whatever the processor, the variants it picks lie
together, and the file is the same whichever processor made the trace.
"""

import argparse
import bisect
import json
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
   it, with the variants of the string functions that processors with
   AVX2 pick; after .text, their other variants, by the instruction set
   they are for. Written by cmake/startup-order.py; do not edit. */
"""


# Run by gdb: steps through the program one instruction at a time, from
# its first, and writes each address the first time it runs there.
STEPPER = """
import gdb
gdb.execute("starti < {input} > /dev/null")
seen, order = set(), []
while gdb.selected_inferior().pid:
    pc = int(gdb.parse_and_eval("$pc"))
    if pc not in seen:
        seen.add(pc)
        order.append(pc)
    try:
        gdb.execute("stepi", to_string=True)
    except gdb.error:
        break
with open("{out}", "w") as f:
    f.write("\\n".join(map(str, order)))
"""


def addresses_run(program, scratch):
    """The addresses of the code a start runs, in the order it first runs
    them, natively: gdb steps through it. (valgrind's lackey traces faster,
    but on its own model of the processor, without the kernel's vDSO:
    some of what a real start runs it never sees.)"""
    stdin, out, script = (os.path.join(scratch, name) for name in ("input", "addresses", "stepper.py"))
    with open(stdin, "wb") as f:
        f.write(b"2.5\n4\n")
    with open(script, "w") as f:
        f.write(STEPPER.format(input=stdin, out=out))
    subprocess.run(["gdb", "-q", "-batch", "-x", script, program], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(out) as f:
        return [int(line) for line in f.read().split()]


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


def families(libc):
    """The C library's functions that choose a variant at run time: each
    member X.o of libc.a that defines an indirect function (nm's type i),
    with the members X-Y.o beside it, as X: [Y...]."""
    listed = subprocess.run(["nm", "--defined-only", libc], capture_output=True, text=True, check=True).stdout
    choosers, member = set(), None
    for line in listed.splitlines():
        if line.endswith(".o:"):
            member = line[:-1]
        elif len(line.split()) == 3 and line.split()[1] == "i":
            choosers.add(member.removesuffix(".o"))
    members = subprocess.run(["ar", "t", libc], capture_output=True, text=True, check=True).stdout.split()
    found = {}
    for name in members:
        stem = name.removesuffix(".o")
        family = max((f for f in choosers if stem.startswith(f + "-")), key=len, default=None)
        if family:
            found.setdefault(family, []).append(stem[len(family) + 1:])
    return found


# The variants the start is laid out for: those a processor with AVX2
# picks (memmove's AVX2 variant is named avx), and those with SSE 4.2,
# which it picks for the functions that have nothing newer. They stand
# where the start first calls their function. The others (AVX-512's,
# named evex, the baseline's sse2, those for restricted transactional
# memory, which processors now mostly lack, ...) are gathered after
# .text, grouped by the instruction set they are for, in this order.
GATHERED = ["avx2", "sse4"]
LATER = ["evex", "evex512", "avx512", "sse2", "ssse3", "erms", "generic"]


def level(suffix):
    """A variant's group: whether it is for transactional memory, then
    its instruction set's place (in GATHERED, then LATER), and its name."""
    words = suffix.split("-")
    name = {"avx": "avx2", "sse4_2": "sse4", "sse42": "sse4"}.get(words[0], words[0])
    levels = GATHERED + LATER
    return ("rtm" in words, levels.index(name) if name in levels else len(levels), name)


def layout(order, libc):
    """The patterns: of .text.start, the sections the start ran, in order,
    with a function's gathered variants (GATHERED) where the start first
    called one of its variants; of .text.variants, every other variant of
    those functions, by group."""
    variants = families(libc)
    chosen = []
    start = []
    for section, source in order:
        member = re.match(r"^.*/libc\.a\((.*)\)$", source)
        stem = member.group(1).removesuffix(".o") if member else ""
        family = next((f for f in variants if stem.startswith(f + "-") and stem[len(f) + 1:] in variants[f]), None)
        if not family:
            start.append(pattern(section, source))
        elif family not in chosen:
            chosen.append(family)
            start += [f"*libc.a:{family}-{suffix}.o(.text .text.*)" for suffix in sorted(variants[family])
                      if level(suffix)[:2] < (False, len(GATHERED))]
    later = []
    for group in sorted({level(suffix) for family in chosen for suffix in variants[family]}):
        if group[:2] < (False, len(GATHERED)):
            continue
        for family in chosen:
            later += [f"*libc.a:{family}-{suffix}.o(.text .text.*)" for suffix in sorted(variants[family])
                      if level(suffix) == group]
    return start, later


def main():
    argparse.ArgumentParser(description=__doc__.splitlines()[0]).parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        build = os.path.join(scratch, "build")
        record = os.path.join(scratch, "record.json")
        for step in (["cmake", "--preset", "linux-x86_64", "-B", build, "-DBUILD_TESTING=OFF",
                      f"-DMULTIPLY_RECORD={record}"],
                     ["cmake", "--build", build, "--target", "multiply-static"]):
            subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        with open(record) as f:
            static = json.load(f)["programs"]["multiply-static"]  # the build's record: cmake/record.cmake
        addresses = addresses_run(static["file"], scratch)
        map_path = static["map"]
        order = sections_run(addresses, code_sections(map_path))
        with open(map_path) as f:
            libc = re.search(r"(/\S+/libc\.a)\(", f.read()).group(1)
    start, later = layout(order, libc)
    with open(OUT, "w") as f:
        f.write(HEADER)
        for name, where, patterns in ((".text.start", "BEFORE", start), (".text.variants", "AFTER", later)):
            f.write("SECTIONS\n{\n  " + name + " :\n  {\n")
            f.write("".join(f"    {entry}\n" for entry in patterns))
            f.write(f"  }}\n}}\nINSERT {where} .text;\n")
    print(f"{OUT}: {len(start)} patterns of the code a start runs, {len(later)} of the variants it may run "
          "elsewhere", file=sys.stderr)

if __name__ == "__main__":
    main()
