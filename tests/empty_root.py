"""Runs a static program where there is nothing else: in an empty root.

    empty_root.py [--kernel VERSION] [--] [EMULATOR...] PROGRAM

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

The oldest Linux its C library's ABI note names must be VERSION, the one
its platform declares, which README says (cmake/documents.py writes it
there).
"""

import os
import shutil
import tempfile

import cases
from elf import Elf
from support import Runner, arguments, fail, fail_if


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


def main():
    args = arguments(__doc__, lambda parser: parser.add_argument(
        "--kernel", help="the oldest Linux the platform declares its static program runs on"))
    if args.kernel:
        kernel = Elf(args.command[-1]).kernel
        if kernel is None or ".".join(kernel.split(".")[:2]) != args.kernel:
            fail(f"the platform declares that its static program needs Linux {args.kernel}, and its ABI note "
                 f"names {kernel}")
        print(f"it needs Linux {args.kernel} or later, as its platform declares and its ABI note says ({kernel})")
    problems = check(args.command, args.timeout)
    fail_if(problems)


if __name__ == "__main__":
    main()
