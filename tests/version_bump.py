"""Checks that cmake/bump.py moves the project to a new version wherever the current one is given.

    version_bump.py --work DIR --version V SOURCE

In a copy of SOURCE's tree (its files, support.tree_copy), in DIR,
cmake/bump.py is asked for a version other than V, the current one. Then,
as this test writes them down: CMakeLists.txt's project() gives the new
version; README.md, doc/building.md, doc/releasing.md and
doc/relinking.md give it where they gave V (the downloads' names,
relinking.md's version=), and V nowhere; CHANGELOG.md opens with the new version's
entry, dated today; and bump.py --stale finds nothing stale.
"""

import datetime
import os
import re
import subprocess
import sys

from support import command_line, fail, fresh_directory, tree_copy

# Where each document gives the current version, as a reader finds it.
GIVEN = {"README.md": ["multiply_{v}_amd64.deb", "multiply-{v}-win32.msi", "version {v} here"],
         "doc/building.md": ["multiply-{v}"],
         "doc/releasing.md": ["multiply-{v}"], "doc/relinking.md": ["version={v}"]}


def main():
    args = command_line(__doc__, "--work", "--version", "source")
    work = fresh_directory(args.work)
    tree = os.path.join(work, "tree")
    tree_copy(args.source, tree)
    new = "9.8.7" if args.version != "9.8.7" else "9.8.8"
    done = subprocess.run([sys.executable, os.path.join(tree, "cmake", "bump.py"), new], capture_output=True,
                          text=True)
    print(f"bump.py {new}: exit status {done.returncode}: {(done.stdout + done.stderr).strip()}")
    problems = [] if done.returncode == 0 else [f"bump.py {new} failed"]

    def read(name):
        with open(os.path.join(tree, name), encoding="utf-8") as f:
            return f.read()

    if not re.search(rf"project\(multiply\s+VERSION {re.escape(new)}\b", read("CMakeLists.txt")):
        problems.append(f"CMakeLists.txt's project() does not give {new}")
    for name, places in GIVEN.items():
        text = read(name)
        lacking = [place.format(v=new) for place in places if place.format(v=new) not in text]
        if lacking or args.version in text:
            problems.append(f"{name} lacks {lacking} or still gives {args.version}")
    heading = f"## [{new}] - {datetime.date.today():%Y-%m-%d}"
    if not read("CHANGELOG.md").split("\n## ", 1)[1].startswith(heading[3:]):
        problems.append(f"CHANGELOG.md does not open with {heading}")
    stale = subprocess.run([sys.executable, os.path.join(tree, "cmake", "bump.py"), "--stale"], capture_output=True,
                           text=True)
    if stale.returncode != 0:
        problems.append(f"bump.py --stale still finds: {stale.stdout.strip()}")
    if problems:
        fail("\n  ".join(["bump.py did not move the project to the new version everywhere:"] + problems))
    print(f"{new} in CMakeLists.txt, {', '.join(GIVEN)} and CHANGELOG.md; bump.py --stale finds nothing")


if __name__ == "__main__":
    main()
