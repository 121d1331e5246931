"""Drives multiply through pipes as a program, or a person, would: in turns.

    pipes.py [--] [EMULATOR...] PROGRAM

Each scenario alternates what is sent to standard input with what must
arrive on standard output before anything more is sent, and checks that
nothing else arrives in between. A program that buffers its prompts, asks
before it has read, or waits for input it does not need fails here even
though it writes the right bytes in the end.
"""

import os
import select
import subprocess
import sys
import time

from support import fail

FIRST = b"Enterfirst number : "
SECOND = b"Enter second number : "

# How long output may take to arrive (a first start under Wine is slow), and
# how long the program must then stay silent while it waits for input.
ARRIVE = 30.0
SILENT = 0.5


def send(data):
    return ("send", data)


def expect(data):
    return ("expect", data)


END = ("end", None)

SCENARIOS = {
    "one number a line": [
        expect(FIRST), send(b"2.5\n"), expect(SECOND), send(b"4\n"), expect(b"2.5*4=10"), END],
    "the prompt waits for a typed number": [
        expect(FIRST), send(b"2."), expect(b""), send(b"5\n\n\n"), expect(SECOND),
        send(b"4"), expect(b""), send(b"\n"), expect(b"2.5*4=10"), END],
    "both numbers on one line": [
        expect(FIRST), send(b"6 7\n"), expect(SECOND + b"6*7=42"), END],
    "bad input ends the run at once": [
        expect(FIRST), send(b"abc\n"), expect(SECOND + b"0*0=0"), END],
    "leftovers on the line fail the second read at once": [
        expect(FIRST), send(b"7abc\n"), expect(SECOND + b"7*0=0"), END],
    "end of input before the second number": [
        expect(FIRST), send(b"2.5\n"), expect(SECOND), ("close", None), expect(b"2.5*0=0"), END],
}


class Run:
    def __init__(self, command):
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = self.process.stdout.fileno()
        self.received = b""
        self.ended = False

    def _read(self, until):
        """Reads what arrives before the time until; False at end of output."""
        left = until - time.monotonic()
        if left <= 0 or self.ended:
            return False
        ready, _, _ = select.select([self.out], [], [], left)
        if not ready:
            return False
        chunk = os.read(self.out, 4096)
        if not chunk:
            self.ended = True
            return False
        self.received += chunk
        return True

    def expect(self, data):
        deadline = time.monotonic() + ARRIVE
        while len(self.received) < len(data) and self._read(deadline):
            pass
        if self.received != data[:len(self.received)] or len(self.received) < len(data):
            return f"waited for {data!r}, got {self.received!r}"
        deadline = time.monotonic() + SILENT
        while self._read(deadline):
            pass
        if self.received != data:
            return f"after {data!r} the program wrote {self.received[len(data):]!r} before it had its input"
        self.received = b""
        return None

    def end(self):
        deadline = time.monotonic() + ARRIVE
        while self._read(deadline):
            pass
        if not self.ended:
            return "the output did not end, though the program had all it needed"
        if self.received:
            return f"unexpected output at the end: {self.received!r}"
        try:
            status = self.process.wait(timeout=ARRIVE)
        except subprocess.TimeoutExpired:
            return "the program did not exit"
        errors = self.process.stderr.read()
        if status != 0:
            return f"exit status {status}"
        if errors:
            return f"standard error: {errors!r}"
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if not stream.closed:
                stream.close()


def run(command, steps):
    program = Run(command)
    try:
        for action, data in steps:
            if action == "send":
                program.process.stdin.write(data)
                program.process.stdin.flush()
                problem = None
            elif action == "close":
                program.process.stdin.close()
                problem = None
            elif action == "expect":
                problem = program.expect(data)
            else:
                problem = program.end()
            if problem:
                return problem
        return None
    finally:
        program.stop()


def main():
    command = sys.argv[1:]
    if command[:1] == ["--"]:
        command = command[1:]
    if not command:
        fail("usage: pipes.py [--] [EMULATOR...] PROGRAM")
    problems = []
    for name, steps in SCENARIOS.items():
        problem = run(command, steps)
        print(f"{'FAIL' if problem else 'ok  '} {name}" + (f": {problem}" if problem else ""))
        if problem:
            problems.append(name)
    if problems:
        fail(f"{len(problems)} of {len(SCENARIOS)} scenarios failed")


if __name__ == "__main__":
    main()
