"""Checks the suite's answer to a stall, with stand-ins for the emulator.

    retry.py [--] PROGRAM

Under an emulator a run that stalls, ends with a status other than 0, or
writes to standard error, is run once more and counted; a second failure
fails, and natively a hang fails at once. Each runner of the suite (the
differential test, the case table, the turns through pipes and in a
terminal) is given small shell scripts as stand-ins: an emulator that
stalls on its first call only, one that fails its first start as Wine
does, and (but for the terminal, whose screen shows standard error) one
that writes to standard error after its first run as Wine's loader now
and then does, each of which must pass and say it ran one case again; one
that stalls on every call, which must fail; and, with no emulator, a
program that hangs, which must fail having been started once for each
case, never again. And a program that writes a wrong first prompt, one
longer than the program's and one shorter, and then waits for its input, as the program would with its prompt changed:
the turns through pipes and in a terminal must fail at the first wrong
byte, well within their bound, naming where the expected prompts stand.
"""

import argparse
import concurrent.futures
import os
import sys
import tempfile
import time

from cases import read_table
from pipe_turns import SCENARIOS
from support import fail, rerun_line, run, skip, write_script
from terminal import no_terminal

HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds; a stall costs this much each time. The rule is under test, not
# the length of the real bound, and a second is still far more than a run
# of the program takes, even on a loaded machine.
BOUND = "1"
TERMINAL_SESSION = "a terminal session"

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
NOISE_ONCE = """#!/bin/sh
# Runs the program, and after its first run writes to standard error, as
# Wine's loader now and then does at exit.
if mkdir "$0.noisy" 2>/dev/null; then
  "$@"; status=$?
  echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!" >&2
  exit $status
fi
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
# A program whose first prompt is not the program's, which then waits for
# its input: one longer than the program's, and one shorter, which a
# runner that reads on until it has a prompt's length would wait on.
WRONG_PROMPT = """#!/bin/sh
printf '%s'
sleep 600 & wait
"""
WRONG_PROMPTS = {"longer": "First number, please: ", "shorter": "Number? "}
# The bound a wrong prompt is given: it must fail long before.
WRONG_PROMPT_BOUND = 60


def script(scratch, folder, name, text):
    """Writes a stand-in; all are written before any runs (write_script
    says why)."""
    directory = os.path.join(scratch, folder)
    os.makedirs(directory)
    return write_script(os.path.join(directory, name), text)


def calls(path):
    if not os.path.exists(path + ".calls"):
        return 0
    with open(path + ".calls") as f:
        return len(f.readlines())


def runners():
    """How to run each of the suite's runners on a command: (name, function of command, cases)."""
    python = sys.executable

    def differential(command):
        return [python, os.path.join(HERE, "differential.py"), "--count", "8", "--jobs", "4",
                "--timeout", BOUND, "--", *command]

    def cases(command):
        return [python, os.path.join(HERE, "cases.py"), "--sections", TERMINAL_SESSION,
                "--timeout", BOUND, "--", *command]

    def pipes(command):
        return [python, os.path.join(HERE, "pipe_turns.py"), "--timeout", BOUND, "--", *command]

    def terminal(command):
        return [python, os.path.join(HERE, "terminal.py"), "--timeout", BOUND, "--", *command]

    return [("differential", differential, 8), ("cases", cases, len(read_table(sections=TERMINAL_SESSION))),
            ("pipes", pipes, len(SCENARIOS)), ("terminal", terminal, 1)]


# Each stand-in: its name, its script, whether it goes in front of the
# program as an emulator, the reason for the one rerun that a runner must
# report while passing (None: the runner must fail), and the runners it is
# given (None: all; the terminal shows standard error on its screen, as a
# person would see it).
STAND_INS = [
    ("stall-once", STALL_ONCE, True, "a stall", None),
    ("fail-once", FAIL_ONCE, True, "exit status 1", None),
    ("noise-once", NOISE_ONCE, True, "standard error", ("differential", "cases", "pipes")),
    ("stall-always", STALL_ALWAYS, True, None, None),
    ("hang", HANG, False, None, None),
]


def check(path, program, runner, stand_in):
    """Runs one of the suite's runners with one stand-in, its script at path: (report line, problem or None)."""
    name, command_for, count = runner
    script_name, _, emulator, reason, _ = stand_in
    done = run(command_for([path, program] if emulator else [path]), name, check=False, merge=True, timeout=300)
    status, output = done.returncode, done.stdout
    if reason:
        said = rerun_line(1, reason, script_name)
        ok = status == 0 and said in output
        what = f"passes and says '{said}'"
    elif emulator:
        ok = status != 0 and "run again" in output
        what = "fails, having run again"
    else:
        started = calls(path)
        ok = status != 0 and started == count and "run again" not in output
        what = f"fails, having started the program once for each of {count} cases ({started} starts)"
    line = f"{'ok  ' if ok else 'FAIL'} {name} under {script_name}: {what}, exit status {status}"
    return line, None if ok else f"{name} under {script_name}:\n{output}"


def wrong_prompt(path, runner, which):
    """A runner given a program with a wrong first prompt (which of
    WRONG_PROMPTS), at path: (report line, problem or None)."""
    name, command_for, _ = runner
    command = command_for([path])
    command[command.index("--timeout") + 1] = str(WRONG_PROMPT_BOUND)
    started = time.monotonic()
    done = run(command, name, check=False, merge=True, timeout=300)
    took = time.monotonic() - started
    ok = done.returncode != 0 and "tests/model.py" in done.stdout and took < WRONG_PROMPT_BOUND / 2
    line = (f"{'ok  ' if ok else 'FAIL'} {name} with a {which} wrong first prompt: fails in {took:.1f} s of its "
            f"{WRONG_PROMPT_BOUND} s bound, naming tests/model.py, exit status {done.returncode}")
    return line, None if ok else f"{name} with a {which} wrong first prompt:\n{done.stdout}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", metavar="PROGRAM")
    program = os.path.abspath(parser.parse_args().program)

    with tempfile.TemporaryDirectory() as scratch:
        tested = runners()
        missing = no_terminal()
        if missing:
            print(f"{missing}: the terminal's stand-in runs are left out")
            tested = [runner for runner in tested if runner[0] != "terminal"]
        # Every runner with every stand-in at once: a stall costs a bound, or two.
        pairs = [(script(scratch, f"{runner[0]}-{stand_in[0]}", stand_in[0], stand_in[1]), runner, stand_in)
                 for runner in tested for stand_in in STAND_INS if stand_in[4] is None or runner[0] in stand_in[4]]
        prompted = [(script(scratch, f"{runner[0]}-{which}-prompt", f"{which}-prompt", WRONG_PROMPT % prompt), runner,
                     which)
                    for runner in tested if runner[0] in ("pipes", "terminal") for which, prompt in WRONG_PROMPTS.items()]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(pairs) + len(prompted)) as pool:
            wrong = [pool.submit(wrong_prompt, *each) for each in prompted]
            results = list(pool.map(lambda each: check(each[0], program, *each[1:]), pairs))
            results += [future.result() for future in wrong]
    for line, _ in results:
        print(line)
    problems = [problem for _, problem in results if problem]
    if problems:
        fail(f"{len(problems)} stand-in runs went wrong:\n" + "\n".join(problems))
    if missing:
        skip(f"the terminal's stand-in runs, since {missing}; the other runners' passed")


if __name__ == "__main__":
    main()
