"""What the Python tests share: how to run a command or the program, and how to skip or fail.

Every test that runs the program takes it as its last arguments: the
emulator first when there is one (wine for the Windows builds, qemu for the
ARM ones), then the executable.
"""

import argparse
import collections
import contextlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
# The build's reader of the platforms, the lock and the source tree's
# files, and its SHA-256 of a file, which the tests share
# (cmake/platforms.py).
sys.path.append(os.path.join(os.path.dirname(HERE), "cmake"))
import platforms  # noqa: E402
from platforms import sha256, tree_files  # noqa: E402,F401

# CTest reports a test that exits with this status as skipped.
SKIP = 77

# How long a run may take before it counts as stalled. Natively that is a
# hang of the program, and a fault. Under an emulator it may be the
# emulator's: Wine, once the suite's wine-start has made its first start,
# starts a program in well under a second, yet now and then a start never
# returns, or fails ("ShellExecuteEx failed: Internal error.", exit status
# 1). The program itself always exits with status 0. So under an emulator a
# run that stalls or exits otherwise is run once more, and counted; only a
# second failure fails.
NATIVE_BOUND = 30.0
EMULATED_BOUND = 10.0
# A program that is the first in a while to open a console on a terminal
# under Wine waits 10 s for Wine's RPC service ("err:ole:start_rpcss Failed
# to start RpcSs service") before it can read, so a run in a terminal keeps
# the native bound under an emulator too. There is one such run, not
# thousands.
CONSOLE_BOUND = NATIVE_BOUND
# Reading 100 MB of input takes a second or two natively and tens of
# seconds under an emulator: such a run has a bound of its own.
LARGE_INPUT_BOUND = 120.0
# Wine's msiexec does an installation's work, which on a loaded machine
# takes seconds, and waits for the one before it to end.
INSTALLER_BOUND = 60.0


def skip(reason):
    """Ends the test as skipped, or as failed where MULTIPLY_NO_SKIP is set
    (the project's own CI sets it), so that CI can never pass by skipping."""
    if os.environ.get("MULTIPLY_NO_SKIP", "") not in ("", "0"):
        fail(f"{reason}, and MULTIPLY_NO_SKIP allows no skipped test")
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def fail_if(problems):
    """Fails naming every problem, one a line, where there is any."""
    if problems:
        fail("\n  ".join(problems))


def files_under(root):
    """Every file below root (but directories), by its path from root, sorted."""
    return sorted(os.path.relpath(os.path.join(directory, name), root)
                  for directory, _, names in os.walk(root) for name in names)


def check_layout(root, layout):
    """Fails unless the files below root are exactly those of layout."""
    found = files_under(root)
    if found != sorted(layout):
        fail(f"it holds {found}, not {sorted(layout)}")
    print(f"it holds {', '.join(layout)}")


def write_script(path, text):
    """Writes a script that runs as a program (a stand-in for a tool, or a
    wrapper), and returns its path. Write it before any other thread of
    the test starts a process: a process forked while the file is open for
    writing holds it open until its exec, and the script cannot be run
    until then ("Text file busy")."""
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def clone(source, into):
    """A clone of the checkout at source, whoever owns it. git reads
    another user's repository only where a global or system setting says
    it is safe (safe.directory; its upload-pack, which a clone runs, heeds
    no -c): the clone is given a global setting of its own that says so."""
    with tempfile.NamedTemporaryFile("w", suffix=".gitconfig") as settings:
        settings.write(f"[safe]\n\tdirectory = {source}\n\tdirectory = {source}/.git\n")
        settings.flush()
        run(["git", "clone", "--quiet", "--no-hardlinks", source, into], "git clone",
            env=dict(os.environ, GIT_CONFIG_GLOBAL=settings.name))


def tree_copy(root, into):
    """A copy of the source tree's files (tree_files) in into, which this
    user can change whatever their modes at root (read-only, as Nix and
    Guix give a source tree to a build)."""
    for name in tree_files(root):
        target = os.path.join(into, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(root, name), target, follow_symlinks=False)
        if not os.path.islink(target):
            os.chmod(target, os.stat(target).st_mode | stat.S_IWUSR)


@contextlib.contextmanager
def throwaway_key(keyring):
    """A signing key made for one test alone, in a short temporary
    GNUPGHOME (gpg-agent's socket path must stay under 108 characters):
    yields (its fingerprint, an environment in which gpg signs with it),
    with its public key exported to the file keyring. Its agent is
    stopped, and its home removed, at the end."""
    with tempfile.TemporaryDirectory(prefix="g", dir="/tmp") as home:
        environment = dict(os.environ, GNUPGHOME=home)
        run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "multiply test <test@multiply.invalid>",
             "rsa2048", "sign", "never"], env=environment)
        listed = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=environment).stdout
        key = next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))
        print(f"throwaway key {key}")
        with open(keyring, "wb") as f:
            f.write(run(["gpg", "--batch", "--export", key], env=environment, text=False).stdout)
        try:
            yield key, environment
        finally:
            run(["gpgconf", "--kill", "gpg-agent"], env=environment)


def extract(archive, into):
    """Unpacks an open tarfile into into, as tar does: with Python's tar
    filter where it has one (3.11.4 and later; Debian 12's 3.11.2 has none)."""
    if hasattr(tarfile, "tar_filter"):
        archive.extractall(into, filter="tar")
    else:
        archive.extractall(into)


def fresh_directory(path):
    """A test's work directory, made anew by cmake/fresh_directory.py, as
    the release makes its own: nothing of an earlier run is left, not even
    a tree an earlier run made read-only; and nothing that the tests did
    not make is removed. Its absolute path."""
    done = subprocess.run([sys.executable, os.path.join(HERE, "..", "cmake", "fresh_directory.py"), path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail(done.stderr.strip())
    return os.path.abspath(path)


def command_line(doc, *names, **choices):
    """A test's command line: each of names an option that must be given a
    value ("--work"), or an argument ("source"); choices, by an option's
    name without its dashes, the values it takes. (A test with options of
    other kinds uses argparse itself.)"""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    for name in names:
        if name.startswith("--"):
            parser.add_argument(name, required=True, choices=choices.get(name[2:].replace("-", "_")))
        else:
            parser.add_argument(name)
    return parser.parse_args()


def arguments(doc, add_options=None):
    """Parses a test's command line: its options, then [--] [EMULATOR...] PROGRAM."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--timeout", type=float,
                        help=f"seconds a run may take (default {NATIVE_BOUND:g}, "
                             f"under an emulator {EMULATED_BOUND:g})")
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
    """The program, or its emulator, ended with a status other than 0; done
    is the finished run, where there is one."""

    def __init__(self, message, status, done=None):
        super().__init__(message, f"exit status {status}")
        self.done = done


class Noise(Suspect):
    """The program, or its emulator, wrote to standard error, which the
    program itself never does (Wine's loader now and then asserts at exit);
    done is the finished run."""

    def __init__(self, message, done=None):
        super().__init__(message, "standard error")
        self.done = done


class Unexpected(Suspect):
    """The program, or its emulator, wrote what the test did not expect
    before the run was over: natively a fault of the program, at once;
    under an emulator, whose own messages may be on the same screen, it
    is run once more."""

    def __init__(self, message):
        super().__init__(message, "unexpected output")


# Where the tests' expected texts stand, for a failure to point to.
PROMPTS_DECLARED = "tests/model.py (FIRST_PROMPT, SECOND_PROMPT), the tests' copy of the program's prompts"


def rerun_line(count, reason, emulator):
    """The sentence a test prints for the runs it made again."""
    if reason is None:
        return f"{count} cases run again under {emulator}"
    return f"{count} case{'' if count == 1 else 's'} run again after {reason} under {emulator}"


RERUN_LINE = re.compile(r"^[0-9]+ cases? run again (after .* )?under \S+$")


class Runner:
    """Starts the program, and under an emulator gives a run one more try
    when the emulator may be to blame: a stall, an exit status other than
    0, or anything on standard error.

    command is [emulator...] program; launcher goes in front of it (a tool
    such as valgrind, which is not an emulator: nothing it does is retried)
    and args after it. console says that the runs are in a terminal.
    """

    def __init__(self, command, timeout=None, launcher=(), args=(), console=False):
        self.command = [*launcher, *command, *args]
        self.emulator = command[:-1]
        if timeout:
            self.timeout = timeout
        elif console:
            self.timeout = CONSOLE_BOUND
        else:
            self.timeout = EMULATED_BOUND if self.emulator else NATIVE_BOUND
        self.reruns = collections.Counter()
        self._lock = threading.Lock()

    def retrying(self, attempt):
        """Returns attempt(), which raises a Suspect when it waited in vain
        or its run ended with a status other than 0. Under an emulator that
        is counted and attempt gets one more try; a Suspect that remains
        is raised."""
        try:
            return attempt()
        except Suspect as suspect:
            if not self.emulator:
                raise
            with self._lock:
                self.reruns[suspect.reason] += 1
        try:
            return attempt()
        except Suspect as suspect:
            suspect.args = (f"{suspect}, and again when run again",)
            raise

    def run(self, data):
        """One run with data on standard input, as a CompletedProcess with
        exit status 0; Stall or BadExit otherwise (see retrying)."""
        return self.retrying(lambda: self._run_once(data))

    def report(self):
        """Says how many runs were made again and why: a rising count shows here."""
        if not self.emulator:
            return
        name = os.path.basename(self.emulator[0])
        if not self.reruns:
            print(rerun_line(0, None, name))
        for reason, count in sorted(self.reruns.items()):
            print(rerun_line(count, reason, name))

    def _run_once(self, data):
        done = start(self.command, self.timeout, data=data)
        if done.returncode != 0:
            raise BadExit(f"exit status {done.returncode}, standard output {done.stdout[:300]!r}, "
                          f"standard error {done.stderr[:300]!r}", done.returncode, done)
        if done.stderr and self.emulator:
            raise Noise(f"standard error {done.stderr[:300]!r}", done)
        return done


def start(command, bound, what=None, data=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, merge=False,
          text=False, **kwargs):
    """Starts a command in a session of its own and waits for it, at most
    bound seconds (None: for ever): a CompletedProcess, its output
    captured; a Stall, once it and everything it started are killed, when
    it gives no answer within the bound. data is written to its standard
    input; otherwise it reads stdin."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE if data is not None else stdin, stdout=stdout,
                               stderr=subprocess.STDOUT if merge else subprocess.PIPE, text=text,
                               errors="replace" if text else None, start_new_session=True, **kwargs)
    try:
        out, err = process.communicate(data, timeout=bound)
    except subprocess.TimeoutExpired:
        kill_group(process)
        process.communicate()
        raise Stall(f"{what + ': ' if what else ''}no answer within {bound:g} s") from None
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def run(command, what=None, *, check=True, echo=False, merge=False, data=None, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, text=True, runner=None, answers=False, timeout=None, **kwargs):
    """Runs a command, the one way the tests start anything but the runs of
    the case table: a CompletedProcess, with standard output and error
    captured (merge: standard error within standard output; stdout= a file
    to write it to instead), standard input from data (bytes or text),
    stdin= (a file, read again from its start if the run is made again),
    or /dev/null, and the rest of subprocess.run's arguments (cwd, env).

    It fails the test, naming what was run (what, or the command) and
    showing the end of its output, when the command ends with a status
    other than 0 and check is set; echo prints the command first. Given a
    runner (support.Runner), the command runs under that runner's bound and
    rule: natively a stall fails it at once, and under an emulator a run
    that stalls, or ends with a status other than 0, is made once more,
    and counted, before either fails the test (answers: only a stall, for
    a command whose exit status is an answer). timeout bounds the command
    (for a runner's, in place of its bound); a command that stalls is
    killed with everything it started."""
    if echo:
        print(f"$ {' '.join(command)}", flush=True)

    bound = timeout or (runner.timeout if runner else None)

    def attempt():
        if hasattr(stdin, "seekable") and stdin.seekable():
            stdin.seek(0)
        done = start(command, bound, what or command[0], data=data, stdin=stdin, stdout=stdout, merge=merge, text=text,
                     **kwargs)
        if runner and not answers and done.returncode != 0:
            raise BadExit(f"exit status {done.returncode}" + (" (killed by a signal)" if done.returncode < 0 else ""),
                          done.returncode, done)
        return done

    try:
        done = runner.retrying(attempt) if runner else attempt()
    except Suspect as suspect:
        fail(str(suspect))
    if check and done.returncode != 0:
        output = "".join(part if text else part.decode(errors="replace") for part in (done.stdout, done.stderr)
                         if part)
        fail(f"{what or ' '.join(command)} failed (exit status {done.returncode}):\n{output[-20000:]}")
    return done


def kill_group(process):
    """Kills a process started with start_new_session, and what it started."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
