"""What a pipe, a terminal or a careless script may hand the program.

    robust.py SCENARIO [--] [EMULATOR...] PROGRAM
    robust.py --list

Whatever becomes of its standard streams, the program must write nothing to
standard error and exit with status 0; where its output can be read, it
must be both prompts and the result line the exact model gives. Under an
emulator a run that stalls, or ends with a status other than 0, is run
once more (see support.Runner).
"""

import argparse
import os
import subprocess
import sys
import tempfile

import model
import support
from support import LARGE_INPUT_BOUND, Runner, fail, skip

runner = None  # for the program of the command line, set by main


def run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=None, bound=None):
    """The program's standard output, run under the runner's bound and rule
    (support.run); stdin is bytes to send, or what to give it as is. It
    must exit with status 0 and write nothing on standard error."""
    data = stdin if isinstance(stdin, bytes) else None
    done = support.run(command, "the program", data=data, stdin=stdin if data is None else None, stdout=stdout,
                       text=False, runner=runner, timeout=bound, env=env)
    if done.stderr:
        fail(f"standard error: {done.stderr[:400]!r}")
    return done.stdout


def check_output(output, data):
    expected = model.expected_output(data)
    if output != expected:
        fail(f"wrote {output[:200]!r}, expected {expected[:200]!r} (tests/model.py's expected_output(): the "
             f"prompts are {support.PROMPTS_DECLARED})")
    print(f"ok: {expected[len(model.PROMPTS):].decode()}")


def through_shell(redirections, command):
    """The program started by sh with its streams redirected as given."""
    return ["sh", "-c", f'exec "$@" {redirections}', "sh", *command]


def stdin_closed(command):
    output = run(through_shell("<&-", command), stdin=None)
    check_output(output, b"")


def stdin_closed_pipe(command):
    read_end, write_end = os.pipe()
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stdin:
        check_output(run(command, stdin=stdin), b"")


def stdin_directory(command):
    fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    try:
        check_output(run(command, stdin=fd), b"")
    finally:
        os.close(fd)


def stdout_full(command):
    with open("/dev/full", "wb") as full:
        run(command, stdin=b"2.5\n4\n", stdout=full)
    print("ok: exit status 0, nothing on standard error")


def both_closed(command):
    run(through_shell("<&- >&-", command), stdin=None, stdout=None)
    print("ok: exit status 0, nothing on standard error")


def stdout_reader_gone(command):
    # The reader has closed its end before the program writes a byte. The
    # shell's default for SIGPIPE is restored in the child by subprocess.
    read_end, write_end = os.pipe()
    os.close(read_end)
    with os.fdopen(write_end, "wb") as stdout:
        run(command, stdin=b"2.5\n4\n", stdout=stdout)
    print("ok: exit status 0, nothing on standard error")


def decimal_comma_locale(command):
    """A German locale in the environment changes nothing: the streams stay
    in the classic locale, whose decimal mark is a point."""
    definitions = "/usr/share/i18n/locales/de_DE"
    if not os.path.exists(definitions):
        skip(f"{definitions} is missing (Debian's locales package)")
    with tempfile.TemporaryDirectory() as locales:
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                       check=True, capture_output=True)
        env = dict(os.environ, LOCPATH=locales, LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8")
        # First make sure that the locale is real: a C program that asks for
        # it gets a decimal comma.
        probe = subprocess.run(
            [sys.executable, "-c",
             "import locale; locale.setlocale(locale.LC_ALL, ''); print(locale.localeconv()['decimal_point'])"],
            env=env, capture_output=True, text=True)
        if probe.stdout.strip() != ",":
            fail(f"the de_DE.UTF-8 locale did not take effect: {probe.stdout!r} {probe.stderr!r}")
        for data in (b"2.5\n4\n", b"2,5\n4\n", b"1234567.5\n-0,5\n"):
            check_output(run(command, stdin=data, env=env), data)


def large_input(command, write):
    with tempfile.TemporaryFile() as stdin:
        write(stdin)
        stdin.seek(0)
        data = stdin.read()
        stdin.seek(0)
        output = run(command, stdin=stdin, bound=LARGE_INPUT_BOUND)
    check_output(output, data)


def large_white_space(command):
    large_input(command, model.write_white_space)


def ten_million_digits(command):
    large_input(command, model.write_ten_million_digits)


SCENARIOS = {
    "stdin-closed": stdin_closed,
    "stdin-closed-pipe": stdin_closed_pipe,
    "stdin-directory": stdin_directory,
    "stdout-full": stdout_full,
    "stdin-and-stdout-closed": both_closed,
    "stdout-reader-gone": stdout_reader_gone,
    "decimal-comma-locale": decimal_comma_locale,
    "large-white-space": large_white_space,
    "ten-million-digits": ten_million_digits,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="print the scenarios' names, one a line")
    parser.add_argument("scenario", nargs="?", choices=SCENARIOS, metavar="SCENARIO",
                        help="one of: " + ", ".join(SCENARIOS))
    parser.add_argument("command", nargs="*", metavar="[EMULATOR...] PROGRAM")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return
    if not args.scenario or not args.command:
        parser.error("a SCENARIO and a PROGRAM are needed")
    global runner
    command = args.command[:-1] + [os.path.abspath(args.command[-1])]
    runner = Runner(command)
    SCENARIOS[args.scenario](command)
    runner.report()


if __name__ == "__main__":
    main()
