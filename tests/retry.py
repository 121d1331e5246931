"""Checks the suite's answer to a stall, with stand-ins for the emulator.

    retry.py [--] PROGRAM

Under an emulator a run that stalls, or ends with a status other than 0,
is run once more and counted; a second failure fails, and natively a hang
fails at once. Each runner of the suite (the differential test, the case
table, the turns through pipes and in a terminal) is given four
stand-ins, small shell scripts: an emulator that stalls on its first call
only, and one that fails its first start as Wine does, each of which must
pass and say it ran one case again; one that stalls on every call, which
must fail; and, with no emulator, a program that hangs, which must fail
having been started once for each case, never again.
"""

import concurrent.futures
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from support import fail

HERE = os.path.dirname(os.path.abspath(__file__))
BOUND = "2"  # seconds; a stall costs this much each time

# A stall starts a process of its own that holds the output open, as a
# stalled Wine may: only killing everything the run started ends it.
STALL_ONCE = """#!/bin/sh
# Stalls on its first call only, then runs the program it is given.
if mkdir "$0.stalled" 2>/dev/null; then sleep 600 & wait; fi
exec "$@"
"""
FAIL_ONCE = """#!/bin/sh
# Fails its first start, as Wine now and then does, then runs the program.
if mkdir "$0.failed" 2>/dev/null; then echo "ShellExecuteEx failed: Internal error."; exit 1; fi
exec "$@"
"""
STALL_ALWAYS = """#!/bin/sh
# Stalls on every call: the program it is given never runs.
sleep 600 & wait
"""
HANG = """#!/bin/sh
# A program that hangs: it never reads, never writes and never ends.
echo >> "$0.calls"
sleep 600 & wait
"""


def script(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def calls(path):
    if not os.path.exists(path + ".calls"):
        return 0
    with open(path + ".calls") as f:
        return len(f.readlines())


def runners(program, scratch):
    """How to run each of the suite's runners on a command: (name, function of command, cases)."""
    python = sys.executable

    def differential(command):
        return [python, os.path.join(HERE, "differential.py"), "--count", "8", "--jobs", "4",
                "--timeout", BOUND, "--", *command]

    def cases(command):
        emulator, executable = command[:-1], command[-1]
        return ["cmake", f"-DPROGRAM={executable}", f"-DEMULATOR={';'.join(emulator)}",
                f"-DCASES={os.path.join(HERE, 'cases.txt')}", f"-DWORK={os.path.join(scratch, 'case-files')}",
                "-DSECTIONS=a terminal session", f"-DTIMEOUT={BOUND}", "-P", os.path.join(HERE, "run_cases.cmake")]

    def pipes(command):
        return [python, os.path.join(HERE, "pipes.py"), "--timeout", BOUND, "--", *command]

    def terminal(command):
        return [python, os.path.join(HERE, "terminal.py"), "--timeout", BOUND, "--", *command]

    return [("differential", differential, 8), ("cases", cases, 6), ("pipes", pipes, 6), ("terminal", terminal, 1)]


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def check_runner(scratch, program, name, command_for, count):
    """Runs one of the suite's runners with each stand-in: (report lines, problems)."""
    folder = os.path.join(scratch, name)
    os.makedirs(folder)
    once = script(folder, "stall-once", STALL_ONCE)
    failing = script(folder, "fail-once", FAIL_ONCE)
    always = script(folder, "stall-always", STALL_ALWAYS)
    hang = script(folder, "hang", HANG)
    lines, problems = [], []

    def verdict(ok, what, output):
        lines.append(f"{'ok  ' if ok else 'FAIL'} {name}, {what}")
        if not ok:
            problems.append(f"{name}, {what}:\n{output}")

    status, output = run(command_for([once, program]))
    said = "1 case run again after a stall under stall-once"
    verdict(status == 0 and said in output, f"an emulator that stalls once: exit status {status}, "
            f"{'says' if said in output else 'does not say'} '{said}'", output)

    status, output = run(command_for([failing, program]))
    said = "1 case run again after exit status 1 under fail-once"
    verdict(status == 0 and said in output, f"an emulator that fails its first start: exit status {status}, "
            f"{'says' if said in output else 'does not say'} '{said}'", output)

    status, output = run(command_for([always, program]))
    verdict(status != 0 and "run again" in output,
            f"an emulator that stalls on every call: exit status {status}", output)

    status, output = run(command_for([hang]))
    started = calls(hang)
    verdict(status != 0 and started == count and "run again" not in output,
            f"a program that hangs, no emulator: exit status {status}, started {started} times for {count} cases",
            output)
    return lines, problems


def main():
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    if len(args) != 1:
        fail("usage: retry.py [--] PROGRAM")
    program = os.path.abspath(args[0])

    with tempfile.TemporaryDirectory() as scratch:
        tested = runners(program, scratch)
        if not shutil.which("tmux"):
            print("tmux is not installed: the terminal's stand-in runs are left out")
            tested = [runner for runner in tested if runner[0] != "terminal"]
        # The runners at once, each with its three stand-ins in turn: a stall costs seconds.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(tested)) as pool:
            results = list(pool.map(lambda runner: check_runner(scratch, program, *runner), tested))
    problems = []
    for lines, found in results:
        print("\n".join(lines))
        problems += found
    if problems:
        fail(f"{len(problems)} stand-in runs went wrong:\n" + "\n".join(problems))


if __name__ == "__main__":
    main()
