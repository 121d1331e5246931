"""Runs a static program where there is nothing else: in an empty root.

    empty_root.py [--readme README --machine MACHINE] [--] [EMULATOR...] PROGRAM

The program must need nothing of the system: its ELF headers name no
program interpreter (PT_INTERP) and no shared library (DT_NEEDED), which
readelf reads. Copied alone into an empty directory, with the emulator
for another architecture (which must be static itself, and takes no
options there: the program needs no C library of the emulator's), it is
run with that directory as its root, in a user namespace of its own
(unshare), through the terminal-session cases of the case table. Under an
emulator a case that stalls, or ends with a status other than 0, is run
once more (see support.Runner). The package tests run a package's program
here too (check()).

Given README and the machine its tarball is named for (what uname -m
says there), the oldest Linux that README says the tarballs' program runs
on, for that machine, must be the one its ABI note names.
"""

import os
import re
import shutil
import tempfile

import cases
from elf import Elf
from support import Runner, arguments, fail


def check(command, timeout=None):
    """The problems of [emulator...] program in an empty root: that it, or
    the emulator, needs anything of the system, or a case that fails there."""
    *emulator, program = command
    problems = []
    for path in [program] + emulator[:1]:
        elf = Elf(path)
        needed = ([elf.interpreter] if elf.interpreter else []) + elf.needed
        print(f"{path}: needs {', '.join(needed) or 'nothing of the system'}"
              + (f", Linux {elf.kernel} or later" if elf.kernel else ""))
        if needed:
            problems.append(f"{path} is not static: it needs {', '.join(needed)}")
    if problems:
        return problems

    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
        inside = []
        for path in emulator[:1] + [program]:
            shutil.copy(path, os.path.join(root, os.path.basename(path)))
            inside.append("/" + os.path.basename(path))
        print(f"{root} holds only {', '.join(sorted(os.listdir(root)))}")
        runner = Runner(inside, timeout, launcher=["unshare", "--user", "--map-root-user", f"--root={root}"])
        table = cases.read_table(sections="a terminal session")
        failed = [(case, problem) for case in table if (problem := cases.check(runner, case))]
        runner.report()
    for case, problem in failed:
        print(f"FAIL [{case.section}] input: {case.text}{problem}")
    if failed or not table:
        return [f"{len(failed)} of {len(table)} cases failed in an empty root"]
    print(f"{len(table)} cases passed in an empty root")
    return []


def claimed_kernel(readme, machine):
    """The oldest Linux README says the tarballs' program of machine runs
    on: "Linux 3.2 or later (`aarch64`: 3.7, ...)"."""
    with open(readme, encoding="utf-8") as f:
        said = re.search(r"Linux (\d+\.\d+) or later \(([^)]*)\)", " ".join(f.read().split()))
    if not said:
        fail(f"{readme} does not say which Linux the tarballs' program needs (Linux X.Y or later (...))")
    return dict(re.findall(r"`([^`]+)`: (\d+\.\d+)", said.group(2))).get(machine, said.group(1))


def main():
    args = arguments(__doc__, lambda parser: (parser.add_argument("--readme"), parser.add_argument("--machine")))
    if args.readme:
        kernel = Elf(args.command[-1]).kernel
        claimed = claimed_kernel(args.readme, args.machine)
        if kernel is None or ".".join(kernel.split(".")[:2]) != claimed:
            fail(f"README says the {args.machine} tarball's program needs Linux {claimed}, and its ABI note names "
                 f"{kernel}")
        print(f"README says it needs Linux {claimed} or later, as its ABI note does ({kernel})")
    problems = check(args.command, args.timeout)
    if problems:
        fail("\n  ".join(problems))


if __name__ == "__main__":
    main()
