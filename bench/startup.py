"""Measures what one run of multiply costs, against the limit and awk.

    python3 bench/startup.py [--runs N] [--program PATH] [--static PATH]
                             [--also NAME=PATH]... [--variants] [--no-large]

A script that drives multiply through a pipe a thousand times waits for a
thousand process starts, so a start is the program's whole cost. The limit
is the same job in C with stdio (bench/limit.c, built here with cc),
linked statically as the tarballs' program is, and linked to the shared
C library as the Debian package's is; awk is what such a script might use
instead. Peak memory is read through bench/peak.c, which keeps this
script's own pages out of it. All of them are run interleaved, in rotating
order, with the same input, and the table gives the median wall time of
each and its ratios to the limits, the instructions callgrind counts (the
same on a busy machine as on an idle one), the peak memory, and the size
of the file. Then the large inputs of the robust tests (tests/model.py),
on a file, to each of them but awk and to Python: time, throughput and
peak memory, side by side.

It builds both released forms from the default preset, unless --program
(the Debian package's, MULTIPLY_LINK=runtime) and --static (the
tarballs', MULTIPLY_LINK=static) name them. --also adds another build to
the table; --variants builds and adds two more, for the price of each
choice: the program linked to the shared C++ library
(MULTIPLY_LINK=shared), and without its hardening flags
(MULTIPLY_HARDENING=OFF).
"""

import argparse
import json
import os
import re
import runpy
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' facts of the program: its prompts, and the large inputs.
MODEL = runpy.run_path(os.path.join(ROOT, "tests", "model.py"))
FIRST_PROMPT, SECOND_PROMPT, PROMPTS, LARGE_INPUTS = (MODEL[name] for name in
                                                      ("FIRST_PROMPT", "SECOND_PROMPT", "PROMPTS", "LARGE_INPUTS"))

INPUT = b"2.5\n4\n"
AWK_JOB = (f'BEGIN {{ printf "{FIRST_PROMPT.decode()}"; getline a; '
           f'printf "{SECOND_PROMPT.decode()}"; getline b; printf "%g*%g=%g", a, b, a * b }}')
GOAL_WALL = 1.10
GOAL_STATIC_WALL = 1.05
GOAL_INSTRUCTIONS = 2.1


def wall_time(command, stdin_path):
    """Wall time in seconds of one run, from spawn to exit."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        # Python ignores SIGPIPE; a shell's children start with the default.
        pid = os.posix_spawn(command[0], command, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0),
                                           (os.POSIX_SPAWN_DUP2, devnull.fileno(), 1)],
                             setsigdef=[signal.SIGPIPE])
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed: {status}")
    return wall


def peak_memory(peak, command, stdin_path):
    """Peak resident memory in KiB, the largest of three runs."""
    figures = []
    for _ in range(3):
        with open(stdin_path, "rb") as stdin:
            done = subprocess.run([peak, *command], stdin=stdin, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, check=True)
        figures.append(int(done.stderr.split()[-1]))
    return max(figures)


def instructions(command, stdin_path):
    if not shutil.which("valgrind"):
        return None
    with open(stdin_path, "rb") as stdin:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *command],
                              stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", done.stderr)
    return int(found.group(1)) if found else None


# The released forms, as the default preset builds them on this machine:
# the Debian package's (the C++ runtime inside, the C library shared) and
# the tarballs' (static, with the code a start runs gathered in one place).
DEB = "multiply, as in the .deb (runtime)"
TARBALL = "multiply, as in the tarballs and RPMs (static)"
LIMIT = "limit: C with stdio, static"
SHARED_C = "C with stdio, C library shared"


def build(scratch, name, options, programs):
    """Builds programs from the default preset with options, in scratch;
    only the programs: the benchmark needs nothing else of the build. Their
    files, as the build's record names them (cmake/record.cmake)."""
    tree = os.path.join(scratch, name)
    record = os.path.join(scratch, f"{name}.json")
    configure = ["cmake", "--preset", "default", "-B", tree, "-DBUILD_TESTING=OFF", f"-DMULTIPLY_RECORD={record}",
                 *options]
    for step in (configure, ["cmake", "--build", tree, "--target", *programs]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    with open(record) as f:
        made = json.load(f)["programs"]
    return [made[program]["file"] for program in programs]


def build_released(scratch):
    return build(scratch, "released", ["-DMULTIPLY_LINK=runtime;static"], ["multiply", "multiply-static"])


# Each variant: what it changes of the default preset's settings.
VARIANTS = {
    "multiply, MULTIPLY_LINK=shared": ["-DMULTIPLY_LINK=shared"],
    "multiply, not hardened": ["-DMULTIPLY_HARDENING=OFF"],
}


def build_variant(scratch, name, options):
    return build(scratch, "variant-" + name.split()[-1].replace("=", "-"), options, ["multiply"])[0]


def build_c(scratch, name, static=True):
    """A C program of bench/, with the prompts where the tests declare them
    (tests/model.py), as C string literals."""
    binary = os.path.join(scratch, name + ("" if static else "-shared"))
    prompts = [f'-D{macro}="{prompt.decode()}"' for macro, prompt in
               (("FIRST_PROMPT", FIRST_PROMPT), ("SECOND_PROMPT", SECOND_PROMPT))]
    subprocess.run(["cc", "-O2", *(["-static"] if static else []), "-s", *prompts, "-o", binary,
                    os.path.join(ROOT, "bench", name + ".c")], check=True)
    return binary


def number(value, unit=""):
    return "n/a" if value is None else f"{value:,}{unit}"


def ratio(value, base):
    return "" if value is None or not base else f"{value / base:.2f}"


# The same job in Python, which reads all its input at once: fast, and as
# large as the input. (awk, at a minute for the white space, is left out.)
PYTHON_JOB = ("import sys; numbers = sys.stdin.buffer.read().split(); "
              "a, b = (float(n) for n in numbers[:2]); print(f'{a:g}*{b:g}={a * b:g}', end='')")


def large_inputs(entries, peak, scratch):
    """Each large input of the robust tests, given on a file to each build,
    the C limits and Python, side by side: the median wall time of three
    runs, the throughput, the ratio to the static C limit, the peak memory."""
    entries = [entry for entry in entries if not entry[0].startswith("awk")]
    entries.append((f"Python {sys.version.split()[0]}, read() and split()", [sys.executable, "-c", PYTHON_JOB]))
    for name, write in LARGE_INPUTS.items():
        path = os.path.join(scratch, "large")
        with open(path, "wb") as f:
            write(f)
        size = os.path.getsize(path)
        walls = {}
        for _ in range(3):
            for build, command in entries:
                walls.setdefault(build, []).append(wall_time(command, path))
        print()
        print(f"| {name}, {size / 1e6:.0f} MB on a file | wall time (median of 3) | throughput | vs the limit "
              "| peak memory | result line |")
        print("|---|---|---|---|---|---|")
        for build, command in entries:
            wall = statistics.median(walls[build])
            with open(path, "rb") as stdin:
                line = subprocess.run(command, stdin=stdin, capture_output=True).stdout.removeprefix(PROMPTS)
            print(f"| {build} | {wall * 1000:.0f} ms | {size / wall / 1e6:,.0f} MB/s "
                  f"| {ratio(wall, statistics.median(walls[LIMIT]))} | {peak_memory(peak, command, path):,} KiB "
                  f"| `{line.decode(errors='replace')}` |")


def programs(args, scratch):
    """What is measured, by name: the limits, the released forms, the
    programs asked for, and awk; each command run from a fresh copy."""
    program, static = build_released(scratch) if not (args.program and args.static) else (None, None)
    program = os.path.abspath(args.program) if args.program else program
    static = os.path.abspath(args.static) if args.static else static
    builds = [(LIMIT, build_c(scratch, "limit")), (SHARED_C, build_c(scratch, "limit", static=False)),
              (DEB, program), (TARBALL, static)]
    builds += [tuple(also.rsplit("=", 1)) for also in args.also]
    if args.variants:
        builds += [(name, build_variant(scratch, name, options)) for name, options in VARIANTS.items()]
    # How a file came into the page cache changes how many page faults
    # its start takes: a copy written in large blocks may be mapped in
    # larger pieces than the linker's output. Each build is copied the
    # same way so that none is favoured.
    entries = []
    for i, (name, path) in enumerate(builds):
        copy = os.path.join(scratch, f"build{i}")
        shutil.copy2(path, copy)
        entries.append((name, [copy]))
    awk = shutil.which("awk")
    if awk:
        entries.append((f"awk ({os.path.basename(os.path.realpath(awk))})", [awk, AWK_JOB]))
    return entries


def median_walls(entries, runs, stdin_path):
    """The median wall time of each, run interleaved in rotating order."""
    walls = {name: [] for name, _ in entries}
    for i in range(runs):
        for name, command in entries[i % len(entries):] + entries[:i % len(entries)]:
            walls[name].append(wall_time(command, stdin_path))
    return {name: statistics.median(values) for name, values in walls.items()}


def print_table(entries, medians, counts, memory):
    print("| build | median wall time | vs the limit | vs C, shared | instructions | vs the limit "
          "| vs C, shared | peak memory | file size |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, command in entries:
        size = None if name.startswith("awk") else os.path.getsize(command[0])
        print(f"| {name} | {medians[name] * 1e6:.0f} µs | {ratio(medians[name], medians[LIMIT])} "
              f"| {ratio(medians[name], medians[SHARED_C])} "
              f"| {number(counts[name])} | {ratio(counts[name], counts[LIMIT])} "
              f"| {ratio(counts[name], counts[SHARED_C])} | {memory[name]:,} KiB | {number(size, ' B')} |")


def print_goals(entries, medians, counts):
    # The Debian package's program links the C library dynamically, as
    # Debian's policy asks: its limit is the C program linked the same
    # way. The tarballs' is static, as the limit is.
    for name, limit, goal in ((DEB, SHARED_C, GOAL_WALL), (TARBALL, LIMIT, GOAL_STATIC_WALL)):
        wall_ratio = medians[name] / medians[limit]
        print(f"goal: {name}, wall time at most {goal:.2f} times that of C linked the same way: "
              f"{wall_ratio:.3f}, {'met' if wall_ratio <= goal else 'missed'}")
    if counts[DEB] and counts[SHARED_C]:
        count_ratio = counts[DEB] / counts[SHARED_C]
        print(f"goal: {DEB}, instructions at most {GOAL_INSTRUCTIONS:.1f} times those of C linked the same "
              f"way: {count_ratio:.3f}, {'met' if count_ratio <= GOAL_INSTRUCTIONS else 'missed'}")
    awk = entries[-1][0]
    if awk.startswith("awk"):
        for name in (DEB, TARBALL):
            print(f"goal: {name}, faster than awk: {medians[name] * 1e6:.0f} µs against "
                  f"{medians[awk] * 1e6:.0f} µs, {'met' if medians[name] < medians[awk] else 'missed'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--program", help="the multiply of the .deb's form to measure (default: build it)")
    parser.add_argument("--static", help="the multiply of the tarballs' form to measure (default: build it)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another build to put in the table")
    parser.add_argument("--variants", action="store_true",
                        help="also build and measure the program linked to the shared C++ library, and "
                             "not hardened")
    parser.add_argument("--no-large", action="store_true", help="skip the large inputs")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        stdin_path = os.path.join(scratch, "input")
        with open(stdin_path, "wb") as f:
            f.write(INPUT)
        peak = build_c(scratch, "peak")
        entries = programs(args, scratch)
        medians = median_walls(entries, args.runs, stdin_path)
        counts = {name: instructions(command, stdin_path) for name, command in entries}
        memory = {name: peak_memory(peak, command, stdin_path) for name, command in entries}
        print(f"{args.runs} interleaved runs each, input {INPUT!r}, on {len(os.sched_getaffinity(0))} CPUs it may "
              f"run on (of the machine's {os.cpu_count()})")
        print()
        print_table(entries, medians, counts, memory)
        print()
        print_goals(entries, medians, counts)
        if not args.no_large:
            large_inputs(entries, peak, scratch)


if __name__ == "__main__":
    main()
