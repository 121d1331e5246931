"""Checks that the terminal test skips where no pseudo-terminal can be opened, and fails so under MULTIPLY_NO_SKIP.

    no_terminal.py [--] PROGRAM

A build root or a small container may have no /dev/pts. The terminal
test (tests/terminal.py) is run on PROGRAM where there is none: in a mount
namespace of its own (for a user who is not root, inside a user namespace
of its own, so that no root is needed), with an empty tmpfs over /dev/pts,
where opening a pseudo-terminal fails. It must skip, with CTest's status
for a skip and a reason that says so, and with MULTIPLY_NO_SKIP=1 fail
instead. Where no such namespace can be made (in a chroot, the kernel
lets no process, root's or another's, make a user namespace), it skips,
saying so.
"""

import argparse
import os
import sys

from support import SKIP, fail, run, skip

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", metavar="PROGRAM")
    program = parser.parse_args().program
    namespace = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--mount"]
    tried = run([*namespace, "true"], " ".join(namespace), check=False, merge=True)
    if tried.returncode != 0:
        skip(f"no mount namespace can be made here to hide /dev/pts in ({' '.join(namespace)}: "
             f"{tried.stdout.strip()}; in a chroot no user namespace can be made)")
    without = [*namespace, "sh", "-c", 'mount -t tmpfs tmpfs /dev/pts && exec "$@"', "sh",
               sys.executable, os.path.join(HERE, "terminal.py"), program]
    environment = {key: value for key, value in os.environ.items() if key != "MULTIPLY_NO_SKIP"}
    done = run(without, "terminal.py without /dev/pts", check=False, merge=True, env=environment)
    if done.returncode != SKIP or "skipped: no pseudo-terminal can be opened" not in done.stdout:
        fail(f"without /dev/pts, terminal.py exited with {done.returncode}, not skipping as it must:\n{done.stdout}")
    print(f"ok  without /dev/pts it skips: {done.stdout.strip().splitlines()[-1]}")
    done = run(without, "terminal.py without /dev/pts, MULTIPLY_NO_SKIP=1", check=False, merge=True,
               env=dict(environment, MULTIPLY_NO_SKIP="1"))
    if done.returncode in (0, SKIP):
        fail(f"without /dev/pts and with MULTIPLY_NO_SKIP=1, terminal.py exited with {done.returncode}, not failing")
    print(f"ok  with MULTIPLY_NO_SKIP=1 it fails: {done.stdout.strip().splitlines()[-1]}")


if __name__ == "__main__":
    main()
