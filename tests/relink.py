"""Links the static program with a changed C library, as doc/relinking.md says.

    relink.py --work DIR --arch ARCH --preset PRESET --triple TRIPLE
              --version V SOURCE [--] [EMULATOR...]

Every command block of doc/relinking.md that is marked to be run is run
as written, in order, by bash, with the variables it starts from set for
this platform, HOME in DIR (so that nothing is read from the caller's
cache of sysroots, nor written outside DIR), and in DIR the source
tarball (made as the release makes it, of SOURCE's tracked files) and the changed source of one
member of libc.a (tests/data/getenv.c). The program built there must
carry the changed member's marker and answer the case table, the
terminal-session cases, under the emulator where there is one.
"""

import argparse
import json
import os
import re
import shutil
import subprocess

import cases
from builder import source_tarball
from support import Runner, fail, fresh_directory

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = b"multiply, linked with a changed getenv"


def blocks(document):
    """The command blocks of the document that are marked to be run."""
    with open(document) as f:
        text = f.read()
    found = re.findall(r"<!-- relink: run -->\s*```sh\n(.*?)```", text, re.DOTALL)
    return [re.sub(r"^ {3}", "", block, flags=re.MULTILINE) for block in found]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--work", "--arch", "--preset", "--triple", "--version"):
        parser.add_argument(option, required=True)
    parser.add_argument("source")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    work = fresh_directory(args.work)
    home = fresh_directory(os.path.join(work, "home"))
    source_tarball(args.source, args.version, home)
    shutil.copy(os.path.join(HERE, "data", "getenv.c"), home)

    steps = blocks(os.path.join(args.source, "doc", "relinking.md"))
    if len(steps) < 4:
        fail(f"doc/relinking.md has {len(steps)} command blocks marked to be run, not its four steps")
    # The C library's version is the one the lock gives the sysroot, which
    # the notices name; the steps need it only to build the whole library.
    variables = (f"arch={args.arch} preset={args.preset} triple={args.triple} version={args.version} "
                 "glibc=unknown\n")
    script = "set -euo pipefail\ncd \"$HOME\"\n" + variables + "\n".join(steps)
    print(script)
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "MULTIPLY_"))}
    done = subprocess.run(["bash", "-c", script], cwd=home, env=dict(environment, HOME=home),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout[-6000:])
    if done.returncode != 0:
        fail(f"the commands of doc/relinking.md failed (exit status {done.returncode})")

    # Where the document says the relinked program is.
    with open(os.path.join(args.source, "doc", "relinking.md")) as f:
        said = re.search(r"`(build/\$preset/multiply-static)` is multiply linked", f.read())
    if not said:
        fail("doc/relinking.md does not say where the relinked program is")
    tree = os.path.join(home, f"multiply-{args.version}")
    program = os.path.join(tree, said.group(1).replace("$preset", args.preset))
    with open(program, "rb") as f:
        if MARKER not in f.read():
            fail(f"{program} does not carry the changed getenv: it was not linked with the changed copy")
    with open(os.path.join(home, "changed", args.arch, "lock.json")) as f:
        libc = next(entry["version"] for entry in json.load(f) if entry["name"] == "libc6-dev")
    print(f"{program} carries the changed getenv, in the C library {libc} of the lock")
    failed, count = cases.run_table(Runner([*args.emulator, program]), "a terminal session")
    if failed or not count:
        fail(f"the relinked program failed {failed} of {count} cases")
    print(f"it answers the {count} cases of the terminal session")


if __name__ == "__main__":
    main()
