"""What the Python tests share: how to start the program, and how to skip.

Every test takes the program as its last arguments: the emulator first when
there is one (wine for the Windows builds), then the executable.
"""

import argparse
import collections
import os
import shutil
import signal
import subprocess
import sys
import threading

# CTest reports a test that exits with this status as skipped.
SKIP = 77

# How long a run may take before it counts as stalled. Natively that is a
# hang of the program, and a fault. Under an emulator it may be the
# emulator's: Wine, once the suite's wine-start has made its first start,
# starts a program in well under a second, yet now and then a start never
# returns, or fails ("ShellExecuteEx failed: Internal error.", exit status
# 1). The program itself always exits with status 0. So under an emulator a
# case that stalls or exits otherwise is run once more, and counted; only
# a second failure fails.
NATIVE_TIMEOUT = 30.0
EMULATED_TIMEOUT = 10.0


def require_tool(name):
    """Returns the path of a tool the test needs, or ends the test.

    Without the tool the test is skipped, so that the suite passes on a
    machine with only a compiler and CMake; under CI=true it fails instead,
    so that CI can never pass by skipping.
    """
    path = shutil.which(name)
    if not path:
        skip(f"{name} is not installed")
    return path


def skip(reason):
    """Ends the test as skipped, or as failed under CI=true."""
    if os.environ.get("CI") == "true":
        fail(f"{reason}, and CI=true allows no skipped test")
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def arguments(doc, add_options=None):
    """Parses a test's command line: its options, then [--] [EMULATOR...] PROGRAM."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--timeout", type=float,
                        help=f"seconds a run may take (default {NATIVE_TIMEOUT:g}, under an emulator {EMULATED_TIMEOUT:g})")
    if add_options:
        add_options(parser)
    parser.add_argument("command", nargs="+", help="[emulator...] program")
    return parser.parse_args()


class Suspect(Exception):
    """What an emulator may have caused; reason says which."""

    def __init__(self, message, reason):
        super().__init__(message)
        self.reason = reason


class Stall(Suspect):
    """The program, or its emulator, gave no answer within the bound."""

    def __init__(self, message):
        super().__init__(message, "a stall")


class BadExit(Suspect):
    """The program, or its emulator, ended with a status other than 0."""

    def __init__(self, message, status):
        super().__init__(message, f"exit status {status}")


class Runner:
    """Starts the program, and under an emulator gives a case one more run
    when the emulator may be to blame: a stall, or an exit status other
    than 0."""

    def __init__(self, command, timeout=None):
        self.command = command
        self.emulator = command[:-1]
        self.timeout = timeout or (EMULATED_TIMEOUT if self.emulator else NATIVE_TIMEOUT)
        self.reruns = collections.Counter()
        self._lock = threading.Lock()

    def run(self, data):
        """One run with data on standard input: a CompletedProcess, or None
        if it gave no answer within the bound (twice, under an emulator)."""
        done = self._run_once(data)
        if self.emulator:
            if done is None:
                reason = "a stall"
            elif done.returncode != 0:
                reason = f"exit status {done.returncode}"
            else:
                return done
            self._count(reason)
            done = self._run_once(data)
        return done

    def retrying(self, attempt):
        """Calls attempt(), which returns a problem or None, and raises
        Stall when it waited in vain or BadExit when the run ended with a
        status other than 0; under an emulator that gets one more try."""
        try:
            return attempt()
        except Suspect as suspect:
            if not self.emulator:
                return str(suspect)
            self._count(suspect.reason)
        try:
            return attempt()
        except Suspect as suspect:
            return f"{suspect}, and again when run again"

    def report(self):
        """Says how many cases ran again and why: a rising count shows here."""
        if not self.emulator:
            return
        name = os.path.basename(self.emulator[0])
        if not self.reruns:
            print(f"0 cases run again under {name}")
        for reason, count in sorted(self.reruns.items()):
            print(f"{count} case{'' if count == 1 else 's'} run again after {reason} under {name}")

    def _count(self, reason):
        with self._lock:
            self.reruns[reason] += 1

    def _run_once(self, data):
        # A session of its own, so that a stalled run is killed with all it started.
        process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(data, timeout=self.timeout)
        except subprocess.TimeoutExpired:
            kill_group(process)
            process.communicate()
            return None
        return subprocess.CompletedProcess(self.command, process.returncode, out, err)


def kill_group(process):
    """Kills a process started with start_new_session, and what it started."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
