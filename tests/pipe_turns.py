"""Drives multiply through pipes as a program, or a person, would: in turns.

    pipe_turns.py [--timeout T] [--] [EMULATOR...] PROGRAM

Each scenario alternates what is sent to standard input with what must
arrive on standard output before anything more is sent, and checks that
nothing else arrives in between. A program that buffers its prompts, asks
before it has read, or waits for input it does not need fails here even
though it writes the right bytes in the end. Under an emulator a scenario
whose output does not arrive in time, or whose run ends with a status
other than 0, is run once more (see support.Runner).
"""

import concurrent.futures
import os
import select
import subprocess
import time

from model import FIRST_PROMPT as FIRST, SECOND_PROMPT as SECOND
from support import PROMPTS_DECLARED, BadExit, Noise, Runner, Stall, Suspect, arguments, fail, kill_group

# How long the program must stay silent while it waits for input: what a
# program writes too early, it writes as soon as it has written the prompt.
# How long output may take to arrive is the runner's bound.
SILENT = 0.2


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
    def __init__(self, command, arrive):
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        self.arrive = arrive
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
        """Reads until data has arrived, or stops at the first byte that is
        not data's: a wrong prompt fails at once, not at the bound."""
        deadline = time.monotonic() + self.arrive
        while len(self.received) < len(data) and data.startswith(self.received) and self._read(deadline):
            pass
        if self.received != data[:len(self.received)]:
            problem = f"waited for {data!r}, got {self.received!r}; what is expected is in {PROMPTS_DECLARED}"
            self.check_exit(problem)
            return problem
        if len(self.received) < len(data):
            if self.ended:
                self.check_exit(f"waited for {data!r}, got {self.received!r} and the end of the output")
                return f"waited for {data!r}, got {self.received!r} and the end of the output"
            raise Stall(f"waited {self.arrive:g} s for {data!r}, got {self.received!r}")
        deadline = time.monotonic() + SILENT
        while self._read(deadline):
            pass
        if self.received != data:
            return f"after {data!r} the program wrote {self.received[len(data):]!r} before it had its input"
        self.received = b""
        return None

    def end(self):
        deadline = time.monotonic() + self.arrive
        while self._read(deadline):
            pass
        if self.received:
            return f"unexpected output at the end: {self.received!r}"
        if not self.ended:
            raise Stall("the output did not end, though the program had all it needed")
        try:
            status = self.process.wait(timeout=self.arrive)
        except subprocess.TimeoutExpired:
            raise Stall("the program did not exit") from None
        errors = self.process.stderr.read()
        if status != 0:
            raise BadExit(f"exit status {status}, standard error {errors!r}", status)
        if errors:
            raise Noise(f"standard error {errors!r}")
        return None

    def check_exit(self, problem):
        """After wrong output: if the run has ended with a status other
        than 0, that is what to report, for an emulator may be to blame. A
        program that waits on for input has not crashed: it is not waited
        for longer than a moment."""
        deadline = time.monotonic() + SILENT
        while self._read(deadline):
            pass
        try:
            status = self.process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            return
        if status != 0:
            raise BadExit(f"{problem}; exit status {status}", status)

    def stop(self):
        # A run still going is killed with all it started; one that has
        # ended is only reaped.
        if self.process.poll() is None:
            kill_group(self.process)
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if not stream.closed:
                stream.close()


def run(command, steps, arrive):
    program = Run(command, arrive)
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
    args = arguments(__doc__)
    runner = Runner(args.command, args.timeout)

    def attempt(steps):
        try:
            return runner.retrying(lambda: run(args.command, steps, runner.timeout))
        except Suspect as suspect:
            return str(suspect)

    # The scenarios at once: each one is a run of its own, and most of its
    # time is spent waiting.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(SCENARIOS)) as pool:
        problems = list(pool.map(attempt, SCENARIOS.values()))
    for name, problem in zip(SCENARIOS, problems):
        print(f"{'FAIL' if problem else 'ok  '} {name}" + (f": {problem}" if problem else ""))
    runner.report()
    failed = sum(1 for problem in problems if problem)
    if failed:
        fail(f"{failed} of {len(SCENARIOS)} scenarios failed")


if __name__ == "__main__":
    main()
