"""Runs multiply in a real terminal, typed at as a person types.

    terminal.py [--timeout T] [--] [EMULATOR...] PROGRAM

tmux gives the program a pseudo-terminal of its own; the test types into it
with send-keys and reads the screen with capture-pane, so it sees what a
person would see: the echo of the typed keys comes from the terminal, the
prompts and the result line from the program. Under an emulator a
session whose screen does not change in time, or whose program ends with a
status other than 0, is run once more (see support.Runner).
"""

import os
import shutil
import subprocess
import tempfile
import time

from model import FIRST_PROMPT, SECOND_PROMPT
from support import PROMPTS_DECLARED, BadExit, Runner, Stall, Suspect, Unexpected, arguments, fail, skip

# A person reads a prompt before typing. Wine's console takes the terminal
# over (its own echo, the terminal's off) only when the program reads, so
# keys typed the instant a prompt shows were, once in about 150 runs,
# echoed twice: by the terminal and again by Wine.
READ_THE_PROMPT = 0.3

SCREEN = [
    FIRST_PROMPT.decode() + "2.5",
    SECOND_PROMPT.decode() + "4",
    "2.5*4=10",
]


def no_terminal():
    """Why the program cannot be met in a terminal here, or None: tmux, which
    gives it one, is missing, or no pseudo-terminal can be opened (a build
    chroot or a small container may have no /dev/pts). Either counts as a
    missing tool."""
    if not shutil.which("tmux"):
        return "tmux is not installed"
    try:
        parent, child = os.openpty()
    except OSError as error:
        return f"no pseudo-terminal can be opened ({error}; is /dev/pts there?)"
    os.close(parent)
    os.close(child)
    return None


# A Unix socket's path is at most this many bytes (sun_path, less its NUL).
SOCKET_PATH_LIMIT = 107


def socket_directory():
    """A temporary directory whose path leaves room for a Unix socket's
    within its limit: the usual one, or /tmp where that one's path is too
    long (a build's TMPDIR deep in a checkout at a long path)."""
    base = tempfile.gettempdir()
    if len(os.fsencode(base)) + 40 > SOCKET_PATH_LIMIT and os.access("/tmp", os.W_OK | os.X_OK):
        base = "/tmp"
    return tempfile.TemporaryDirectory(prefix="multiply-", dir=base)


def session(command, arrive):
    """Types at the program in a new terminal; the problem, or None."""
    # (tmux's socket is in it: where its path is short enough.)
    with socket_directory() as scratch:
        config = os.path.join(scratch, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g remain-on-exit on\nset -g status off\n")
        socket = os.path.join(scratch, "socket")

        def tmux(*args):
            return subprocess.run(["tmux", "-S", socket, "-f", config, *args],
                                  capture_output=True, text=True, check=True).stdout

        def screen():
            # From the start of the history: tmux's notice may scroll the screen.
            return tmux("capture-pane", "-p", "-S", "-", "-t", "test").split("\n")

        def ended_badly(what, lines):
            """Raises BadExit where the program has ended with a status other than 0."""
            if os.path.exists(status_file):
                with open(status_file) as f:
                    status = f.read().strip()
                if status != "0":
                    raise BadExit(f"exit status {status} before {what}; the screen shows:\n" + "\n".join(lines),
                                  status)

        def wait_for(what, test, line_number=None, text=None):
            """Waits for test(lines); where the line line_number is to show
            text, a line that cannot become it fails at once (a moment later,
            where the run has ended badly: an emulator may be to blame)."""
            deadline = time.monotonic() + arrive
            while time.monotonic() < deadline:
                lines = screen()
                if test(lines):
                    return lines
                ended_badly(what, lines)
                shown = lines[line_number].rstrip() if line_number is not None and len(lines) > line_number else ""
                if shown and not text.startswith(shown):
                    for _ in range(20):
                        time.sleep(0.05)
                        ended_badly(what, lines)
                    raise Unexpected(f"waited for {what}, {text!r}, and the screen shows {shown!r} in its place; "
                                     f"what is expected is in {PROMPTS_DECLARED}; the screen shows:\n"
                                     + "\n".join(lines))
                time.sleep(0.05)
            raise Stall(f"waited {arrive:g} s for {what}; the screen shows:\n" + "\n".join(lines))

        def showing(what, line_number, text):
            """Waits until the line line_number shows text."""
            return wait_for(what, lambda lines: len(lines) > line_number and lines[line_number].rstrip() == text,
                            line_number, text)

        # The exit status goes to a file, not the screen: a shell runs the
        # program and writes it there once the program has ended.
        status_file = os.path.join(scratch, "status")
        wrapper = ["sh", "-c", '"$@"; echo $? > "$0.new"; mv "$0.new" "$0"', status_file, *command]
        tmux("new-session", "-d", "-s", "test", "-x", "80", "-y", "10", "--", *wrapper)
        try:
            for line, (what, prompt, typed) in enumerate([("the first prompt", FIRST_PROMPT, "2.5"),
                                                          ("the second prompt", SECOND_PROMPT, "4")]):
                showing(what, line, prompt.decode().rstrip())
                time.sleep(READ_THE_PROMPT)
                tmux("send-keys", "-t", "test", "-l", typed)
                tmux("send-keys", "-t", "test", "Enter")
            wait_for("the program to end", lambda lines: os.path.exists(status_file))
            lines = [line.rstrip() for line in showing("the result line", 2, SCREEN[2])]
            with open(status_file) as f:
                status = f.read().strip()
        finally:
            subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)

    # Below the program's lines tmux adds its own "Pane is dead" notice.
    lines = [line for line in lines if not line.startswith("Pane is dead")]
    while lines and not lines[-1]:
        lines.pop()
    if lines != SCREEN:
        return ("the screen shows:\n" + "\n".join(lines) + "\nexpected:\n" + "\n".join(SCREEN)
                + f"\n(the prompts are {PROMPTS_DECLARED})")
    if status != "0":
        raise BadExit(f"exit status {status}", status)
    return None


def main():
    args = arguments(__doc__)
    missing = no_terminal()
    if missing:
        skip(missing)
    runner = Runner(args.command, args.timeout, console=True)
    try:
        problem = runner.retrying(lambda: session(args.command, runner.timeout))
    except Suspect as suspect:
        problem = str(suspect)
    runner.report()
    if problem:
        fail(problem)
    print("\n".join(SCREEN))


if __name__ == "__main__":
    main()
