"""Fuzzes multiply's standard input with AFL++, then checks what it kept.

    fuzz.py [--seconds N] [--out DIR] [--] PROGRAM

PROGRAM is the instrumented build of the fuzz preset. The seeds are the
inputs of the case table. After afl-fuzz has run for the given time, every
input it kept, and any crash or hang it saved, is run again and checked:
exit status 0, nothing on standard error, both prompts and a result line of
the right shape, and the exact bytes of the model. Any crash, hang or broken
rule fails the run.
"""

import argparse
import os
import re
import subprocess
import sys

import model
from cases import read_table
from differential import problem_with
from support import Runner, fail, fresh_directory

NUMBER = rb"-?(?:inf|[0-9]+(?:\.[0-9]+)?(?:e[+-][0-9]{2,})?)"
SHAPE = re.compile(re.escape(model.PROMPTS) + NUMBER + rb"\*" + NUMBER + rb"=" + NUMBER)
# Pieces of the number syntax, for afl-fuzz to splice into inputs.
DICTIONARY = [b"e", b"E", b"e+", b"e-", b".", b"-", b"+", b"\r\n", b"inf", b"nan", b"0x",
              b"340282356779733661637539395458142568448", b"1e-45", b"3.4028235e38"]


def write_seeds(directory):
    os.makedirs(directory)
    cases = read_table()
    for number, case in enumerate(cases, 1):
        with open(os.path.join(directory, f"case{number:03d}"), "wb") as seed:
            seed.write(case.input)
    return len(cases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--out", default="fuzz-findings")
    parser.add_argument("program", nargs="+")
    args = parser.parse_args()
    program = os.path.abspath(args.program[-1])
    runner = Runner([program])

    fresh_directory(args.out)
    seeds = os.path.join(args.out, "seeds")
    print(f"{write_seeds(seeds)} seeds from the case table")
    dictionary = os.path.join(args.out, "numbers.dict")
    with open(dictionary, "wb") as f:
        for i, token in enumerate(DICTIONARY):
            f.write(b"token%d=\"%s\"\n" % (i, token.replace(b"\\", b"\\\\").replace(b"\r", b"\\x0d")
                                                   .replace(b"\n", b"\\x0a")))

    findings = os.path.join(args.out, "findings")
    env = dict(os.environ,
               AFL_NO_UI="1",  # CTest and CI have no terminal to draw on
               AFL_SKIP_CPUFREQ="1",  # a shared machine's governor is not ours to set
               AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES="1")  # core dumps may go to a helper here
    command = ["afl-fuzz", "-i", seeds, "-o", findings, "-x", dictionary, "-V", str(args.seconds),
               "-m", "none", "-t", "2000", "--", program]
    with open(os.path.join(args.out, "afl-fuzz.log"), "wb") as log:
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                              timeout=args.seconds + 300)
    if done.returncode != 0:
        with open(os.path.join(args.out, "afl-fuzz.log"), "rb") as log:
            tail = log.read()[-2000:].decode(errors="replace")
        fail(f"afl-fuzz exited with {done.returncode}:\n{tail}")

    results = os.path.join(findings, "default")
    stats = {}
    with open(os.path.join(results, "fuzzer_stats")) as f:
        for line in f:
            key, _, value = line.partition(":")
            stats[key.strip()] = value.strip()
    print(f"afl-fuzz ran {stats['run_time']} s: {int(stats['execs_done']):,} executions, "
          f"{stats['corpus_count']} inputs kept, {stats['edges_found']} of {stats['total_edges']} edges, "
          f"{stats['saved_crashes']} crashes, {stats['saved_hangs']} hangs")
    # It fuzzed for the time asked, not merely started: its own count of
    # seconds, and executions to show for them.
    if int(stats["run_time"]) < args.seconds * 0.9 or int(stats["execs_done"]) < args.seconds:
        fail(f"afl-fuzz ran {stats['run_time']} s and {stats['execs_done']} executions, not the {args.seconds} s asked")

    problems = []
    checked = 0
    for kind in ("queue", "crashes", "hangs"):
        directory = os.path.join(results, kind)
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isfile(path) or name.startswith("README"):
                continue
            with open(path, "rb") as f:
                data = f.read()
            checked += 1
            problem = problem_with(runner, data, SHAPE)
            if kind != "queue":
                problem = f"afl-fuzz saved it among its {kind}" + (f"; run again: {problem}" if problem else "")
            if problem:
                problems.append(f"{path}: {data[:100]!r}\n    {problem}")
    print(f"{checked} inputs checked again: {len(problems)} broke a rule")
    for problem in problems[:20]:
        print(problem)
    if problems:
        sys.exit(1)


if __name__ == "__main__":
    main()
