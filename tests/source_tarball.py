"""Checks that the source tarball is made of any checkout, as it is found, and that an unpacked one records its commit.

    source_tarball.py --work DIR --version V SOURCE

In a git checkout, a clone of it is handed to another user (nobody, when
the test runs as root) who has no git identity (a HOME of their own,
empty), with its index stale (every tracked file touched) and one tracked
file changed. As that user, cmake/source_tarball.py --as-is must make the
tarball: every tracked file under multiply-V/, the
changed one as it is now, cmake/source-commit naming the commit it was
made of, and the checkout left as it was (no index written, no object
added). The clone is in DIR where that user can reach DIR, and
otherwise in a temporary directory of its own (a checkout in root's
home, of mode 0700, is out of every other user's reach).

Then, and in a tree that is no checkout of its own (an unpacked source
tarball, which is what SOURCE is when it is not a checkout), what the
tarball itself shows: its cmake/source-commit names the commit and the
time it was made of (the release reads them), and the maker refuses the
tree, quoting git.
"""

import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

from builder import closed_to_others
from support import clone, command_line, extract, fail, files_under, fresh_directory, run, skip

NOBODY = 65534
RECORDED = re.compile(r"[0-9a-f]{40} [0-9]+")


HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "cmake", "source_tarball.py")


def make_as_another(source, version, place):
    """The tarball of a clone of source, stale and changed, made as another
    user in place: its path."""
    checkout = os.path.join(place, "checkout")
    clone(source, checkout)
    tracked = sorted(run(["git", "ls-files"], "git ls-files", cwd=checkout).stdout.split())
    for name in tracked:
        os.utime(os.path.join(checkout, name))
    with open(os.path.join(checkout, "README.md"), "a", encoding="utf-8") as f:
        f.write("\nA change not committed.\n")
    home, out = os.path.join(place, "home"), os.path.join(place, "out")
    os.makedirs(home)
    os.makedirs(out)
    become = []
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", checkout, home, out], check=True)
        os.chmod(place, 0o755)
        become = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        print("the clone is nobody's, who makes the tarball")
    before = files_under(checkout)
    stamp = os.stat(os.path.join(checkout, ".git", "index")).st_mtime_ns
    environment = {"HOME": home, "PATH": "/usr/local/bin:/usr/bin:/bin", "GIT_CONFIG_NOSYSTEM": "1"}
    # The maker of the tree under test, where that user can read it, run by
    # the system's python3.
    script = os.path.join(place, "source_tarball.py")
    shutil.copy(MAKER, script)
    os.chmod(script, 0o644)
    made = os.path.join(out, f"multiply-{version}.tar.gz")
    run([*become, "python3", script, "--as-is", checkout, made], "the maker as another user, with no git identity",
        env=environment)
    folder = f"multiply-{version}/"
    with tarfile.open(made) as archive:
        names = sorted(member.name.removeprefix(folder) for member in archive if member.isfile())
        readme = archive.extractfile(folder + "README.md").read().decode()
        recorded = archive.extractfile(folder + "cmake/source-commit").read().decode().strip()
    if names != tracked or not readme.endswith("A change not committed.\n") or not RECORDED.fullmatch(recorded):
        fail(f"the tarball holds {len(names)} files, the checkout tracks {len(tracked)}; or its README.md is not "
             f"the one in the checkout now; or its cmake/source-commit says {recorded!r}, no commit and time")
    if files_under(checkout) != before or os.stat(os.path.join(checkout, ".git", "index")).st_mtime_ns != stamp:
        fail(f"making the tarball changed the checkout: {sorted(set(files_under(checkout)) - set(before))[:5]}")
    print(f"ok  {os.path.basename(made)}: the {len(names)} tracked files, as they are, of the commit {recorded}; "
          f"the checkout untouched")
    return made


def what_the_tarball_shows(tree, out):
    """An unpacked tarball's tree: the commit it records, and the maker's refusal."""
    with open(os.path.join(tree, "cmake", "source-commit")) as f:
        recorded = f.read().strip()
    if not RECORDED.fullmatch(recorded):
        fail(f"{tree}/cmake/source-commit says {recorded!r}, not the commit and time the tarball was made of")
    print(f"ok  its cmake/source-commit records the commit {recorded}")
    refused = run([sys.executable, MAKER, tree, os.path.join(out, "again.tar.gz")], "the maker, in a tree that is no "
                  "checkout", check=False, merge=True)
    if refused.returncode == 0 or "is not a git checkout" not in refused.stdout or "git says" not in refused.stdout:
        fail(f"a tree that is no checkout did not fail quoting git:\n{refused.stdout}")
    print(f"ok  the maker refuses it: {refused.stdout.strip().splitlines()[-1]}")


def main():
    args = command_line(__doc__, "--work", "--version", "source")
    source = os.path.abspath(args.source)
    work = fresh_directory(args.work)
    top = run(["git", "-c", f"safe.directory={source}", "rev-parse", "--show-toplevel"], "git rev-parse",
              check=False, cwd=source)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(source):
        print(f"{source} is no git checkout (an unpacked source tarball): what the tarball shows")
        return what_the_tarball_shows(source, work)

    closed = closed_to_others(work) if os.geteuid() == 0 else None
    place = tempfile.mkdtemp(prefix="multiply-source-tarball-") if closed else os.path.join(work, "clone")
    if closed:
        os.chmod(place, 0o755)
        print(f"{closed} is closed to other users: the clone is in {place}")
        if closed_to_others(place):
            shutil.rmtree(place)
            skip(f"{closed} is closed to other users, and so is {closed_to_others(place)}, where the temporary "
                 "directories are: nobody could reach a clone in either")
    else:
        os.makedirs(place)
    try:
        made = make_as_another(source, args.version, place)
        with tarfile.open(made) as archive:
            extract(archive, work)
    finally:
        if closed:
            shutil.rmtree(place)
    what_the_tarball_shows(os.path.join(work, f"multiply-{args.version}"), work)


if __name__ == "__main__":
    main()
