"""Checks that "Why each skip" gives the reasons of the run that is ending, as each CMake names its log.

    skip_reasons.py --work DIR

CTest runs results.py skips after its tests (CTestCustom.cmake), while
the run's log is still under a temporary name beside LastTest.log, the
log of the run before: LastTest.log.tmp under CMake 3.25,
LastTest.log.tmp<suffix> under CMake 4. Each case lays out a stand-in
Testing/Temporary, runs the command as CTest does and checks what it
prints.
"""

import os
import subprocess
import sys
import time

import results
from support import command_line, fail, fresh_directory

RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results.py")


def log(*skips):
    """A CTest log in which the tests named skip, each saying why."""
    text = "Start testing: Jan 04 18:00 UTC\n"
    for number, (test, reason) in enumerate(skips, 1):
        text += (f"{number}/{len(skips)} Test: {test}\nCommand: \"/usr/bin/python3\" \"{test}.py\"\nOutput:\n"
                 f"----------------------------------------------------------\nskipped: {reason}\n"
                 f"<end of output>\nTest time =   0.01 sec\n")
    return text


BEFORE = log(("terminal", "the run before's reason"), ("lintian", "the run before's reason"))
NOW = log(("terminal", "no tmux"))

# (what, {file in Testing/Temporary: its text, oldest first}, what must be printed: {test: reason})
CASES = [
    ("CMake 3.25's name, after a run that skipped more", {"LastTest.log": BEFORE, "LastTest.log.tmp": NOW},
     {"terminal": "no tmux"}),
    ("CMake 4's name, with a suffix", {"LastTest.log": BEFORE, "LastTest.log.tmp3f2a1": NOW},
     {"terminal": "no tmux"}),
    ("CMake 4's name, beside one a killed run left", {"LastTest.log.tmp0c4d2": BEFORE, "LastTest.log.tmp9e81b": NOW},
     {"terminal": "no tmux"}),
    ("a run that skipped nothing, after one that skipped", {"LastTest.log": BEFORE, "LastTest.log.tmp77aa0": log()},
     {}),
    ("the first run's", {"LastTest.log.tmp": log(("lintian", "no lintian"), ("terminal", "no tmux"))},
     {"lintian": "no lintian", "terminal": "no tmux"}),
]


def main():
    args = command_line(__doc__, "--work")
    work = fresh_directory(args.work)
    failures = []
    for number, (what, files, expected) in enumerate(CASES):
        temporary = os.path.join(work, str(number), "Testing", "Temporary")
        os.makedirs(temporary)
        for age, (name, text) in enumerate(reversed(files.items())):
            path = os.path.join(temporary, name)
            with open(path, "w") as f:
                f.write(text)
            stamp = time.time() - 60 * age
            os.utime(path, (stamp, stamp))
        done = subprocess.run([sys.executable, RESULTS, "skips", os.path.join(temporary, "LastTest.log")],
                              capture_output=True, text=True)
        printed = results.printed_skips(done.stdout)
        if done.returncode != 0 or printed != expected or bool(expected) != ("Why each skip:" in done.stdout):
            failures.append(f"{what}: exit status {done.returncode}, printed {done.stdout + done.stderr!r}; "
                            f"expected the reasons {expected}")
        else:
            print(f"ok  {what}: {printed or 'nothing'}")
    if failures:
        fail("\n".join(failures))


if __name__ == "__main__":
    main()
