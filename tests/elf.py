"""What a Linux program's ELF headers say of it, as readelf reads them.

readelf reads the files of every architecture, so the tests read the
program they are given, whatever it was built for.
"""

import re
import subprocess


class Elf:
    """The facts of one ELF file that the tests check:

    pie          a position-independent executable (loaded at a random address)
    interpreter  the program interpreter it asks for (PT_INTERP), or None
    needed       the shared libraries it needs (DT_NEEDED)
    relro        relocations made read-only before main (PT_GNU_RELRO)
    bind_now     every symbol bound before main (BIND_NOW)
    nx_stack     a stack that is not executable (PT_GNU_STACK without E)
    glibc        the versions of the C library's symbols it asks for, oldest first
    kernel       the oldest Linux its ABI note names, or None
    machine      the machine it is for: (readelf's name of it, 32 or 64 bits,
                 "little" or "big" endian, its flags as readelf gives them)
    """

    def __init__(self, path):
        self.path = path
        text = subprocess.run(["readelf", "--file-header", "--program-headers", "--dynamic", "--version-info",
                               "--notes", "--wide", path], capture_output=True, text=True, check=True).stdout
        kind = re.search(r"^\s*Type:\s+(\S+)", text, re.MULTILINE)
        flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+(?:Flags: )?(.*)$", text, re.MULTILINE)).split()
        self.pie = bool(kind) and kind.group(1) == "DYN" and "PIE" in flags
        interpreter = re.search(r"Requesting program interpreter: ([^\]]+)\]", text)
        self.interpreter = interpreter.group(1) if interpreter else None
        self.needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)
        self.relro = bool(re.search(r"^\s*GNU_RELRO\s", text, re.MULTILINE))
        self.bind_now = "BIND_NOW" in flags or "NOW" in flags
        stack = re.search(r"^\s*GNU_STACK(?:\s+\S+){6}\s+(R?W?E?)\s", text, re.MULTILINE)
        self.nx_stack = bool(stack) and "E" not in stack.group(1)
        self.glibc = sorted(set(re.findall(r"Name: GLIBC_([0-9.]+)", text)),
                            key=lambda version: tuple(int(part) for part in version.split(".")))
        kernel = re.search(r"OS: Linux, ABI: ([0-9.]+)", text)
        self.kernel = kernel.group(1) if kernel else None
        header = {key: value.strip() for key, value in re.findall(r"^\s*(Class|Data|Machine|Flags):\s*(.*)$", text,
                                                                  re.MULTILINE)}
        self.machine = (header["Machine"], 64 if header["Class"] == "ELF64" else 32,
                        "big" if "big endian" in header["Data"] else "little", header["Flags"])

    @property
    def static(self):
        """Needs nothing of the system: no interpreter, no shared library."""
        return self.interpreter is None and not self.needed
