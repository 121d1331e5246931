"""What a CTest run says of its tests, read in this one place.

    python3 results.py skips LOG
    python3 results.py reruns JUNIT...

A run of a workflow preset writes a JUnit file, junit.xml in its build
directory (CMakePresets.json), and the runs the tests start of a build
are given one (--output-junit): each test's name, whether it passed,
failed or was skipped, and its output, which read() gives. A run inside
another tool's step leaves no file to read: its console summary says
which tests passed and which skipped (summary()). The first
command prints why each test that skipped, or skipped a part, did so,
from its "skipped: " lines: CTest runs it after the tests
(CTestCustom.cmake), since its summary names a skipped test but not the
reason; a run then may have been given no JUnit file, so it reads the
run's log, which CTest always writes. The second prints the rerun lines
of the tests of JUnit files (support.rerun_line) that ran a case again,
named by build, and a line of the total, so that a count that rises
shows in CI's output and not only in a failed test's.
"""

import argparse
import glob
import os
import re
import xml.etree.ElementTree

from support import RERUN_LINE

# Where a workflow preset's run writes its JUnit file, in its build directory.
JUNIT = "junit.xml"
STATUS = {"run": "passed", "fail": "failed", "notrun": "skipped", "disabled": "skipped"}


class Result:
    """One test of a run: its name, its status (passed, failed or skipped)
    and its output."""

    def __init__(self, name, status, output):
        self.name, self.status, self.output = name, status, output

    def skipped_because(self):
        """What the test said of why it skipped, or None."""
        return next((line.removeprefix("skipped: ") for line in self.output.splitlines()
                     if line.startswith("skipped: ")), None)


def read(path):
    """The tests of a JUnit file (a file, or a build directory's junit.xml), by name."""
    if os.path.isdir(path):
        path = os.path.join(path, JUNIT)
    results = {}
    for case in xml.etree.ElementTree.parse(path).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        results[case.get("name")] = Result(case.get("name"), STATUS.get(case.get("status"), "failed"), output)
    return results


def named(results, status):
    return sorted(name for name, result in results.items() if result.status == status)


def summary(output, status):
    """The names of the tests that a ctest run's console summary gives the
    status (passed or skipped): for a run inside another tool's step (a
    recipe's check step, an autopkgtest), which leaves neither file."""
    shown = {"passed": r"Passed", "skipped": r"\*+Skipped"}[status]
    return sorted(set(re.findall(rf"Test +#\d+: (\S+) \.+\s*{shown}", output)))


def log_skips(log):
    """(test, reason) of each "skipped: " line of a CTest log (LastTest.log)."""
    test = None
    with open(log, errors="replace") as f:
        for line in f:
            started = re.match(r"^[0-9]+/[0-9]+ Test: (.*)$", line.rstrip("\n"))
            if started:
                test = started.group(1)
            elif test and line.startswith("skipped: "):
                yield test, line.rstrip("\n")


def this_runs_log(log):
    """The log of the run that is ending, where CTest runs the commands
    after its tests: it writes the log under a temporary name beside log,
    LastTest.log.tmp (CMake 3.25) or LastTest.log.tmp<suffix> (CMake 4),
    and renames it to log after them, so that log itself is the run
    before's. The newest such file, or None."""
    return max(glob.glob(glob.escape(log) + ".tmp*"), key=os.path.getmtime, default=None)


def print_skips(log):
    """Prints the reason each test of the run that is ending gave for a skip."""
    found = this_runs_log(log)
    reasons = [f"{test}: {line}" for test, line in log_skips(found)] if found else []
    if reasons:
        print("Why each skip:\n  " + "\n  ".join(reasons))


def printed_skips(output):
    """What print_skips printed in a run's console output: {test: reason}."""
    return dict(re.findall(r"^  (\S+): skipped: (.*)$", output, re.MULTILINE))


def print_reruns(paths):
    """Prints the rerun lines of JUnit files' tests that ran a case again,
    named by build and test, then one line of the total: a count that
    rises stands out, not among hundreds that say none."""
    total = tests = 0
    for path in paths:
        build = os.path.basename(os.path.dirname(os.path.abspath(path)))
        for name, result in sorted(read(path).items()):
            said = [line for line in result.output.splitlines() if RERUN_LINE.match(line)]
            tests += bool(said)
            for line in said:
                count = int(line.split()[0])
                if count:
                    total += count
                    print(f"{build}, {name}: {line}")
    print(f"in all, {total} case{'' if total == 1 else 's'} run again under an emulator, of the {tests} tests that "
          f"count what they run again, in {len(paths)} build{'' if len(paths) == 1 else 's'}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    skips = commands.add_parser("skips", help="why each skipped test skipped, from CTest's log")
    skips.add_argument("log", metavar="LOG")
    reruns = commands.add_parser("reruns", help="what each test ran again under an emulator")
    reruns.add_argument("junit", nargs="+", metavar="JUNIT")
    args = parser.parse_args()
    if args.command == "skips":
        print_skips(args.log)
    else:
        print_reruns(args.junit)
