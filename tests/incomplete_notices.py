"""Checks the notices a build writes where there is no dpkg, and that incomplete notices stop a package.

    incomplete_notices.py --build DIR --work DIR [--sysroot DIR] --record RECORD COMPONENTS

For each program of the build that RECORD, the build's record, names
(its link map, its file and the notices the build wrote),
cmake/notices.py is run again with no dpkg-query it can run, as on
Fedora or Arch: its PATH holds only a file of that name that cannot be
run (which a directory of PATH that the user cannot search gives too).
Its notices must carry every text the project carries, and be those the
build wrote but for the lines that say where each component came from,
and for the notice of a component whose texts this machine's copyright
file of its package says otherwise than the project's copy (a newer
GCC's longer list, or a release the project has no texts of, whose
copyright file is quoted whole): the license texts are the project's
own, and dpkg only names the packages and finds their copyright files.
Where the program carries a component whose source must go with it (the
C library, in a static program), which only a Debian package of the
same version names, that must be a warning, not a failure, with what is
lacking written where cpack looks for it.

Then cpack, asked to package the build with such a note for each of its
programs (the one notices.py wrote, or one the test writes where no
program lacks anything), named by a copy of the record, must stop, saying
that the notices are incomplete, and make no package.
"""

import argparse
import glob
import json
import os
import re
import shutil
import sys

from support import fail, fresh_directory, run

HERE = os.path.dirname(os.path.abspath(__file__))


def without_origins(text):
    """The components' sections of the notices (not the title and the
    lines before them, which the build's arguments decide) but for the
    lines that say where each component came from."""
    first = re.search(r"^\S[^\n]*\n  from:    ", text, re.MULTILINE)
    return [line for line in text[first.start() if first else len(text):].split("\n")
            if not line.startswith("  from:    ")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sysroot")
    parser.add_argument("--record", required=True)
    parser.add_argument("components")
    args = parser.parse_args()
    work = fresh_directory(args.work)
    with open(args.record) as f:
        record = json.load(f)

    for name, made in record["programs"].items():
        map_path, program, built = made["map"], made["file"], made["notices"]
        marker = os.path.join(work, f"{name}.incomplete")
        written = os.path.join(work, f"{name}.notices")
        # No dpkg-query that can be run: a PATH with nothing on it but one
        # that is not executable.
        unrunnable = os.path.join(work, "unrunnable")
        os.makedirs(unrunnable, exist_ok=True)
        with open(os.path.join(unrunnable, "dpkg-query"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        command = [sys.executable, os.path.join(HERE, "..", "cmake", "notices.py"), "--components", args.components,
                   "--map", map_path, "--program", program, "--title=multiply", "--notices", written,
                   "--incomplete", marker, "--report", os.path.join(work, f"{name}.json"),
                   *(["--readelf", shutil.which("readelf")] if shutil.which("readelf") else [])] \
            + (["--sysroot", args.sysroot] if args.sysroot else [])
        # What the build's reader finds with dpkg: the texts it took from
        # this machine's copyright files.
        run([*command[:command.index("--notices")], "--report", os.path.join(work, f"{name}.dpkg.json")],
            "notices.py --report")
        with open(os.path.join(work, f"{name}.dpkg.json")) as f:
            with_dpkg = json.load(f)["components"]
        done = run(command, "notices.py", check=False, env=dict(os.environ, PATH=unrunnable))
        print(f"{name}: notices.py without dpkg-query: exit status {done.returncode}\n{done.stderr}", end="")
        if done.returncode != 0:
            fail(f"without dpkg-query, notices.py failed for {name}")
        with open(os.path.join(work, f"{name}.json")) as f:
            found = json.load(f)["components"]
        lacking = [c["name"] for c in found if c["ships-source"]]
        with open(built, newline="") as f:
            before = f.read().replace("\r\n", "\n")
        copied = [(one["notice"], other["notice"]) for one, other in zip(with_dpkg, found)
                  if one["notice"] != other["notice"]]
        for mine, theirs in copied:
            before = before.replace(mine, theirs)
        if copied:
            print(f"{name}: {len(copied)} notices with texts as this machine's copyright files say them, with dpkg")
        with open(written) as f:
            after = f.read()
        lost = [c["name"] for c in found for part in c["texts"] if part["text"] not in after]
        if lost:
            fail(f"without dpkg-query, the notices of {name} lack the texts of {', '.join(lost)}")
        if lacking:
            # What the version names (the source's version and file) is
            # unknown; every text the project carries is there all the same.
            print(f"{name}: without dpkg-query, its notices carry every text the project carries")
        elif without_origins(before) != without_origins(after):
            fail(f"without dpkg-query, the notices of {name} are not those the build wrote, but for where "
                 f"each component came from: a license text the project carries is lost")
        else:
            print(f"{name}: without dpkg-query, its notices are the build's, but for where each component came from")
        if bool(lacking) != os.path.exists(marker) or lacking and "warning" not in done.stderr:
            fail(f"{name} carries {lacking or 'nothing whose source must go with it'}, and notices.py "
                 f"{'wrote' if os.path.exists(marker) else 'did not write'} that its notices lack something")
        if lacking:
            print(f"{name}: the source of {', '.join(lacking)} is unknown without dpkg: a warning, and a note")
        else:
            with open(marker, "w") as f:
                f.write("a note the test writes, as notices.py would\n")
        made["incomplete"] = marker

    config = os.path.join(args.build, "CPackConfig.cmake")
    changed = os.path.join(work, "record.json")
    with open(changed, "w") as f:
        json.dump(record, f)
    packed = run(["cpack", "--config", config, "-B", os.path.join(work, "packages"), "-D",
                  f"CPACK_MULTIPLY_RECORD={changed}"], "cpack", check=False)
    print(f"cpack with incomplete notices: exit status {packed.returncode}")
    made = glob.glob(os.path.join(work, "packages", "*.*"))
    if packed.returncode == 0 or "notices of" not in packed.stdout + packed.stderr or made:
        fail(f"cpack made packages of programs whose notices are incomplete: {made}\n{packed.stdout[-2000:]}")
    print("it stopped, and made no package")


if __name__ == "__main__":
    main()
