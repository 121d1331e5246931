"""Checks that every script of the tree answers --help.

    command_lines.py SOURCE

Each Python script of SOURCE's cmake/, cmake/toolchains/, tests/ and
bench/ that runs as a program (it has a __main__ block) is run with
--help by the Python that runs this (the build's, whatever its version
from the floor the build checks on), in an empty directory of its own
(where a script that took --help for an argument would write): it must
print its usage and exit 0, having written nothing there.
"""

import glob
import os
import subprocess
import sys
import tempfile

from support import command_line, fail

FOLDERS = ["cmake", "cmake/toolchains", "tests", "bench"]


def main():
    source = os.path.abspath(command_line(__doc__, "source").source)
    scripts = []
    for folder in FOLDERS:
        for path in sorted(glob.glob(os.path.join(source, folder, "*.py"))):
            with open(path, encoding="utf-8") as f:
                if 'if __name__ == "__main__":' in f.read():
                    scripts.append(path)
    problems = []
    for path in scripts:
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run([sys.executable, path, "--help"], capture_output=True, text=True, cwd=scratch,
                                  timeout=60)
            left = os.listdir(scratch)
        name = os.path.relpath(path, source)
        if done.returncode != 0 or not done.stdout.startswith("usage:") or left:
            problems.append(f"{name} --help: exit status {done.returncode}, "
                            f"{'wrote ' + ', '.join(left) + ', ' if left else ''}"
                            f"said: {(done.stdout + done.stderr).strip()[-300:]}")
    print(f"Python {sys.version.split()[0]}: {len(scripts) - len(problems)} of the {len(scripts)} scripts answer "
          "--help with their usage")
    if not scripts or problems:
        fail("\n  ".join(["not every script answers --help:"] + problems))


if __name__ == "__main__":
    main()
