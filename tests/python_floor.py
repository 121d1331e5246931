"""Checks that configuring with a Python older than the floor stops at once, saying so.

    python_floor.py --work DIR SOURCE

The build needs Python 3.11 (tomllib). A python3 first on PATH that says
it is 3.10.12 (this Python, its version said otherwise: a stand-in for
Ubuntu 22.04's) must stop configuring SOURCE, in DIR, with the build's own
message, which names that python3 and its version, before anything
imports what 3.10 lacks.
"""

import os
import subprocess
import sys

from support import command_line, fail, fresh_directory, write_script

FLOOR = "3.11"
OLDER = (3, 10, 12)
STAND_IN = f'''#!{sys.executable}
"""python3 as Python {'.'.join(map(str, OLDER))} says it is: {sys.executable}, its version said otherwise."""
import collections, os, runpy, sys
Version = collections.namedtuple("version_info", "major minor micro releaselevel serial")
sys.version_info = Version({OLDER[0]}, {OLDER[1]}, {OLDER[2]}, "final", 0)
sys.version = "{'.'.join(map(str, OLDER))} (a stand-in)"
sys.hexversion = {OLDER[0] << 24 | OLDER[1] << 16 | OLDER[2] << 8 | 0xF0}
sys.executable = os.path.abspath(sys.argv[0])
args = sys.argv[1:]
while args and args[0].startswith("-") and args[0] not in ("-c", "-m"):
    args.pop(0)
if args[:1] == ["-c"]:
    sys.argv = ["-c", *args[2:]]
    exec(compile(args[1], "<string>", "exec"), {{"__name__": "__main__"}})
elif args[:1] == ["-m"]:
    sys.argv = args[1:]
    runpy.run_module(args[1], run_name="__main__", alter_sys=True)
elif args:
    sys.argv = args
    runpy.run_path(args[0], run_name="__main__")
'''


def main():
    args = command_line(__doc__, "--work", "source")
    work = fresh_directory(args.work)
    bin_directory = os.path.join(work, "bin")
    os.makedirs(bin_directory)
    stand_in = write_script(os.path.join(bin_directory, "python3"), STAND_IN)
    older = ".".join(map(str, OLDER))
    said = subprocess.run([stand_in, "-c", "import sys; print(sys.version_info[:3], sys.executable)"],
                          capture_output=True, text=True).stdout.strip()
    print(f"the stand-in says {said}")
    done = subprocess.run(["cmake", "-S", args.source, "-B", os.path.join(work, "build")], capture_output=True,
                          text=True, env=dict(os.environ, PATH=bin_directory + os.pathsep + os.environ["PATH"]))
    message = " ".join(done.stderr.split())
    print(f"configuring with it first on PATH: exit status {done.returncode}: {message[-400:]}")
    if done.returncode == 0 or f"needs Python {FLOOR} or newer" not in message \
            or f"{stand_in} is {older}" not in message or "Traceback" in done.stdout + done.stderr:
        fail(f"with a python3 {older} first on PATH, configuring did not stop with the build's message naming it "
             f"and its version, and the floor {FLOOR}")


if __name__ == "__main__":
    main()
