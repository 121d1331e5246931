"""Runs every case of the case table against the program and compares raw bytes.

    cases.py [--sections REGEX] [--launcher COMMAND] [--args ARGS] [--jobs J]
             [--timeout T] [--] [EMULATOR...] PROGRAM

The format of the table (cases.txt) is described at its top; read_table()
here is its one reader. --sections keeps only the cases under banners that
match the regular expression; --launcher (such as valgrind) goes in front
of the program, and --args after it, each one string split as a shell
would. Under an emulator a case that stalls, or whose run ends with a
status other than 0, is run once more (see support.Runner).
"""

import collections
import concurrent.futures
import os
import re
import shlex

import model
from support import PROMPTS_DECLARED, BadExit, Noise, Runner, Suspect, arguments, fail

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.txt")
ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "v": b"\v", "f": b"\f", "0": b"\0", "\\": b"\\", "|": b"|"}

Case = collections.namedtuple("Case", "line section text input output status")


def decode(field, where):
    """The bytes a field of the table stands for."""
    out = bytearray()
    i = 0
    while i < len(field):
        if field[i] != "\\":
            out += field[i].encode()
            i += 1
        elif field[i + 1:i + 2] == "x" and re.fullmatch(r"[0-9a-fA-F]{2}", field[i + 2:i + 4]):
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
        elif field[i + 1:i + 2] in ESCAPES:
            out += ESCAPES[field[i + 1]]
            i += 2
        else:
            fail(f"{where}: bad escape {field[i:i + 4]!r} in: {field}")
    return bytes(out)


def escape(data):
    """Bytes written as the table writes them, for a readable report."""
    text = ""
    for byte in data:
        if byte == 10:
            text += "\\n"
        elif byte == 13:
            text += "\\r"
        elif byte == 92:
            text += "\\\\"
        elif 32 <= byte < 127:
            text += chr(byte)
        else:
            text += f"\\x{byte:02x}"
    return text


def read_table(path=TABLE, sections=None):
    """The cases of the table, under the banners that match sections."""
    cases = []
    section = ""
    with open(path, encoding="utf-8", newline="") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n").rstrip("\r")
            banner = re.match(r"^## (.*)$", line)
            if banner:
                section = banner.group(1)
                continue
            if not line or line.startswith("#"):
                continue
            if sections and not re.search(sections, section):
                continue
            where = f"{path}:{number}"
            first, last = line.find(" | "), line.rfind(" | ")
            if first == -1 or first == last:
                fail(f"{where}: a case needs three fields: {line}")
            cases.append(Case(number, section, line[:first], decode(line[:first], where),
                              decode(line[first + 3:last], where), line[last + 3:]))
    return cases


def check(runner, case):
    """The problems of one case, as text; empty when it passes."""
    try:
        done = runner.run(case.input)
    except (BadExit, Noise) as suspect:
        if suspect.done is None:
            return f"\n  {suspect}"
        done = suspect.done
    except Suspect as suspect:
        return f"\n  {suspect}"
    problems = ""
    expected = model.PROMPTS + case.output
    if done.stdout != expected:
        problems += f"\n  standard output: {escape(done.stdout[:400])}\n  expected:        {escape(expected)}"
        if not done.stdout.startswith(model.PROMPTS):
            problems += f"\n  (the prompts it expects are in {PROMPTS_DECLARED})"
    if str(done.returncode) != case.status:
        problems += f"\n  exit status: {done.returncode}, expected {case.status}"
    if done.stderr:
        problems += f"\n  standard error is not empty: {escape(done.stderr[:400])}"
    return problems


def options(parser):
    parser.add_argument("--sections", help="a regular expression the banners must match")
    parser.add_argument("--launcher", default="", help="what goes in front of the program")
    parser.add_argument("--args", default="", help="what goes after the program")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)


def run_table(runner, sections=None, jobs=os.cpu_count() or 2):
    """Runs the cases under the banners that match sections, printing each
    failure; returns how many failed, and how many ran."""
    cases = read_table(sections=sections)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda case: check(runner, case), cases))
    failed = 0
    for case, problems in zip(cases, results):
        if problems:
            failed += 1
            print(f"FAIL {TABLE}:{case.line} [{case.section}] input: {case.text}{problems}")
    runner.report()
    return failed, len(cases)


def main():
    args = arguments(__doc__, options)
    runner = Runner(args.command, args.timeout, launcher=shlex.split(args.launcher), args=shlex.split(args.args))
    failed, count = run_table(runner, args.sections, args.jobs)
    if not count:
        fail("no case was run")
    if failed:
        fail(f"{failed} of {count} cases failed")
    print(f"{count} cases passed")


if __name__ == "__main__":
    main()
