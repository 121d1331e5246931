"""Checks what the program leaves of its standard input for the next reader.

    next_reader.py [--timeout T] [--] [EMULATOR...] PROGRAM

The program reads its input in blocks. From a regular file it gives back
what it read ahead of the numbers: the file's offset at exit is just
after the second number (or where the read that failed stopped), so that
in { multiply; cat; } < file the next reader gets the rest, as C's stdio
left it. From a pipe nothing can be given back, and it takes one block of
4096 bytes at a time, never more, as C's stdio did: of a pipe that holds
10000 bytes, the next reader gets 5904. Each case (CASES) gives its input
on a file or a pipe, all of it there before the program starts, and what
the program must write and leave.
"""

import os
import tempfile

from model import PROMPTS
from support import BadExit, Runner, arguments, fail, start

X = b"x" * 100000
# (how the input comes, the input, the result line, what is left of it)
CASES = [
    ("file", b"2 3 rest\n", b"2*3=6", b" rest\n"),
    # far more than a block: the offset goes back over all that was read ahead
    ("file", b"2 3 " + X, b"2*3=6", b" " + X),
    ("file", b" " * 70000 + b"2 3 after", b"2*3=6", b" after"),
    ("file", b"2.5\n4\nnext\n", b"2.5*4=10", b"\nnext\n"),
    # a read that fails stops before what it could not read
    ("file", b"abc 4\n", b"0*0=0", b"abc 4\n"),
    ("file", b"7abc\n", b"7*0=0", b"abc\n"),
    ("file", b"2 3", b"2*3=6", b""),
    ("pipe", b"2 3" + b" " * 9997, b"2*3=6", b" " * 5904),
    ("pipe", b"2 3 rest\n", b"2*3=6", b""),
]


def read_all(fd):
    left = b""
    while chunk := os.read(fd, 65536):
        left += chunk
    return left


def attempt(runner, kind, data):
    """One run: (standard output, what the next reader gets)."""
    if kind == "file":
        with tempfile.TemporaryFile() as f:
            f.write(data)
            f.seek(0)
            done = start(runner.command, runner.timeout, stdin=f)
            left = read_all(f.fileno())
    else:
        reader, writer = os.pipe()
        os.write(writer, data)
        os.close(writer)
        try:
            done = start(runner.command, runner.timeout, stdin=reader)
            left = read_all(reader)
        finally:
            os.close(reader)
    if done.returncode != 0:
        raise BadExit(f"exit status {done.returncode}", done.returncode, done)
    return done.stdout, left


def main():
    args = arguments(__doc__)
    runner = Runner(args.command, args.timeout)
    problems = []
    for kind, data, line, expected in CASES:
        out, left = runner.retrying(lambda: attempt(runner, kind, data))
        ok = out == PROMPTS + line and left == expected
        shown = f"{kind} of {len(data)} bytes: {line.decode()}, {len(expected)} bytes left"
        print(f"{'ok  ' if ok else 'FAIL'} {shown}" + ("" if ok else f": wrote {out[-40:]!r}, left {len(left)} bytes "
                                                       f"{left[:40]!r}"))
        if not ok:
            problems.append(shown)
    runner.report()
    if problems:
        fail(f"{len(problems)} of {len(CASES)} cases left the next reader other than it must")


if __name__ == "__main__":
    main()
