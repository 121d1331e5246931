"""Checks what the program leaves of its standard input for the next reader.

    next_reader.py [--timeout T] [--] [EMULATOR...] PROGRAM

The program reads through std::cin, which reads through C's stdio. From a
regular file stdio reads ahead, and at exit it moves the file's offset
back over what it read but did not use: the offset is just after the
second number (or where the read that failed stopped), so that in
{ multiply; cat; } < file the next reader gets the rest. From a pipe
nothing can be given back; stdio takes one block of 4096 bytes at a time,
never more: of a pipe that holds 10000 bytes, the next reader gets 5904.
Each case (CASES) gives its input on a file or a pipe, all of it there
before the program starts, and what the program must write and leave.

A file of 3 GiB (sparse: its size set, nothing written past its first
bytes) is past what a 32-bit offset holds: where the C library's offsets
are 32-bit (x86, ARM and MIPS's 32-bit Linux), a program that asked the
file's size or moved its offset with them would fail there and leave the
next reader nowhere near the rest.
"""

import os
import tempfile

from model import PROMPTS
from support import PROMPTS_DECLARED, BadExit, Runner, arguments, fail, start

X = b"x" * 100000
GIB = 1 << 30
# (how the input comes, the input, the file's size where it is longer
# than the input (the rest are zeros), the result line, what is left of
# the input)
CASES = [
    ("file", b"2 3 rest\n", None, b"2*3=6", b" rest\n"),
    # far more than a block: the offset goes back over all that was read ahead
    ("file", b"2 3 " + X, None, b"2*3=6", b" " + X),
    ("file", b" " * 70000 + b"2 3 after", None, b"2*3=6", b" after"),
    ("file", b"2.5\n4\nnext\n", None, b"2.5*4=10", b"\nnext\n"),
    ("file", b"2 3 rest\n", 3 * GIB, b"2*3=6", b" rest\n"),
    # a read that fails stops before what it could not read
    ("file", b"abc 4\n", None, b"0*0=0", b"abc 4\n"),
    ("file", b"7abc\n", None, b"7*0=0", b"abc\n"),
    ("file", b"2 3", None, b"2*3=6", b""),
    ("pipe", b"2 3" + b" " * 9997, None, b"2*3=6", b" " * 5904),
    ("pipe", b"2 3 rest\n", None, b"2*3=6", b""),
]
# What of a file is read back: all of it but the 3 GiB one's zeros.
READ_BACK = 1 << 20


def read_all(fd, bound=None):
    left = b""
    while (bound is None or len(left) < bound) and (chunk := os.read(fd, 65536)):
        left += chunk
    return left


def attempt(runner, kind, data, size):
    """One run: (standard output, the next reader's offset in a file (None
    for a pipe), what the next reader gets (of a file, its first bytes))."""
    if kind == "file":
        with tempfile.TemporaryFile() as f:
            f.write(data)
            if size:
                f.truncate(size)
            f.seek(0)
            done = start(runner.command, runner.timeout, stdin=f)
            offset = os.lseek(f.fileno(), 0, os.SEEK_CUR)
            left = read_all(f.fileno(), READ_BACK)[:READ_BACK]
    else:
        offset = None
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
    return done.stdout, offset, left


def main():
    args = arguments(__doc__)
    runner = Runner(args.command, args.timeout)
    problems = []
    for kind, data, size, line, expected in CASES:
        out, offset, left = runner.retrying(lambda: attempt(runner, kind, data, size))
        length = size or len(data)
        wanted_offset = len(data) - len(expected) if kind == "file" else None
        wanted_left = (expected + bytes(min(READ_BACK, length - len(data))))[:READ_BACK] if kind == "file" else expected
        ok = out == PROMPTS + line and offset == wanted_offset and left == wanted_left
        shown = f"{kind} of {length} bytes: {line.decode()}, {length - len(data) + len(expected)} bytes left"
        print(f"{'ok  ' if ok else 'FAIL'} {shown}" + (
            "" if ok else f": wrote {out[-40:]!r}" + (f", offset {offset}" if kind == "file" else "")
            + f", left {left[:40]!r}"))
        if not ok:
            problems.append(shown)
    runner.report()
    if problems:
        fail(f"{len(problems)} of {len(CASES)} cases left the next reader other than it must (what each must "
             f"leave is its row of CASES; the prompts are {PROMPTS_DECLARED})")


if __name__ == "__main__":
    main()
