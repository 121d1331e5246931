"""Runs a static program where there is nothing else: in an empty root.

    empty_root.py [--] [EMULATOR...] PROGRAM

The program must need nothing of the system: its ELF headers name no
program interpreter (PT_INTERP) and no shared library (DT_NEEDED), which
readelf reads. Copied alone into an empty directory, with the emulator
for another architecture (which must be static itself, and takes no
options there: the program needs no C library of the emulator's), it is
run with that directory as its root, in a user namespace of its own
(unshare), through the terminal-session cases of the case table. Under an
emulator a case that stalls, or ends with a status other than 0, is run
once more (see support.Runner).
"""

import os
import re
import shutil
import subprocess
import tempfile

from cases import check, read_table
from support import Runner, arguments, fail


def needs(path):
    """What an ELF file asks of the system: its interpreter and the shared
    libraries it needs; and the oldest kernel its ABI note names."""
    headers = subprocess.run(["readelf", "--program-headers", "--dynamic", "--notes", "--wide", path],
                             capture_output=True, text=True, check=True).stdout
    interpreter = re.findall(r"Requesting program interpreter: ([^\]]+)\]", headers)
    libraries = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", headers)
    kernel = re.search(r"OS: Linux, ABI: ([0-9.]+)", headers)
    return interpreter + libraries, kernel.group(1) if kernel else None


def main():
    args = arguments(__doc__)
    *emulator, program = args.command
    problems = []
    for path in [program] + emulator[:1]:
        needed, kernel = needs(path)
        print(f"{path}: needs {', '.join(needed) or 'nothing of the system'}"
              + (f", Linux {kernel} or later" if kernel else ""))
        if needed:
            problems.append(f"{path} is not static: it needs {', '.join(needed)}")
    if problems:
        fail("\n  ".join(problems))

    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
        inside = []
        for path in emulator[:1] + [program]:
            shutil.copy(path, os.path.join(root, os.path.basename(path)))
            inside.append("/" + os.path.basename(path))
        print(f"{root} holds only {', '.join(sorted(os.listdir(root)))}")
        runner = Runner(inside, args.timeout,
                        launcher=["unshare", "--user", "--map-root-user", f"--root={root}"])
        cases = read_table(sections="a terminal session")
        failed = [(case, problem) for case in cases if (problem := check(runner, case))]
        runner.report()
    for case, problem in failed:
        print(f"FAIL [{case.section}] input: {case.text}{problem}")
    if failed or not cases:
        fail(f"{len(failed)} of {len(cases)} cases failed in an empty root")
    print(f"{len(cases)} cases passed in an empty root")


if __name__ == "__main__":
    main()
