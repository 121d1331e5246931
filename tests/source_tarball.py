"""Checks that the tests make the source tarball of any checkout, as they find it.

    source_tarball.py --work DIR --version V SOURCE

A clone of the checkout at SOURCE is made, then handed to another user
(nobody, when the test runs as root) who has no git identity (a HOME of
their own, empty), with its index stale (every tracked file touched) and
one tracked file changed. As that user, support.source_tarball() must
make the tarball: every tracked file under multiply-V/, the changed one
as it is now, and the checkout left as it was (no index written, no
object added). Then a copy that is no checkout of its own (it is inside
the build's, as a tarball unpacked there would be) must fail, quoting
git.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile

from support import fail, fresh_directory, run

NOBODY = 65534


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("source")
    args = parser.parse_args()
    work = fresh_directory(args.work)
    checkout = os.path.join(work, "checkout")
    run(["git", "-c", f"safe.directory={args.source}", "clone", "--quiet", "--no-hardlinks", args.source, checkout],
        "git clone")
    tracked = sorted(run(["git", "ls-files"], "git ls-files", cwd=checkout).stdout.split())
    for name in tracked:
        os.utime(os.path.join(checkout, name))
    with open(os.path.join(checkout, "README.md"), "a", encoding="utf-8") as f:
        f.write("\nA change not committed.\n")
    home, out = os.path.join(work, "home"), os.path.join(work, "out")
    os.makedirs(home)
    os.makedirs(out)
    become = []
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", checkout, home, out], check=True)
        become = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        print("the clone is nobody's, who makes the tarball")
    before = sorted(os.path.relpath(os.path.join(d, n), checkout) for d, _, names in os.walk(checkout) for n in names)
    stamp = os.stat(os.path.join(checkout, ".git", "index")).st_mtime_ns
    here = os.path.dirname(os.path.abspath(__file__))
    environment = {"HOME": home, "PATH": "/usr/local/bin:/usr/bin:/bin", "GIT_CONFIG_NOSYSTEM": "1"}
    made = run([*become, sys.executable, "-c", f"import sys; sys.path.insert(0, {here!r}); import support; "
                f"print(support.source_tarball({checkout!r}, {args.version!r}, {out!r}))"],
               "support.source_tarball as another user, with no git identity", env=environment).stdout.strip()
    with tarfile.open(made) as archive:
        names = sorted(member.name.removeprefix(f"multiply-{args.version}/") for member in archive if member.isfile())
        readme = archive.extractfile(f"multiply-{args.version}/README.md").read().decode()
    if names != tracked or not readme.endswith("A change not committed.\n"):
        fail(f"the tarball holds {len(names)} files, the checkout tracks {len(tracked)}, or its README.md is not "
             f"the one in the checkout now")
    after = sorted(os.path.relpath(os.path.join(d, n), checkout) for d, _, names in os.walk(checkout) for n in names)
    if after != before or os.stat(os.path.join(checkout, ".git", "index")).st_mtime_ns != stamp:
        fail(f"making the tarball changed the checkout: {sorted(set(after) - set(before))[:5]}")
    print(f"ok  {os.path.basename(made)}: the {len(names)} tracked files, as they are, and the checkout untouched")

    copy = os.path.join(work, "copy")
    shutil.copytree(checkout, copy, ignore=shutil.ignore_patterns(".git"))
    refused = run([sys.executable, "-c", f"import sys; sys.path.insert(0, {here!r}); import support; "
                   f"support.source_tarball({copy!r}, {args.version!r}, {out!r})"], "a tree that is no checkout",
                  check=False, merge=True, env=environment)
    if refused.returncode == 0 or "is not a git checkout" not in refused.stdout or "git says" not in refused.stdout:
        fail(f"a tree that is no checkout did not fail quoting git:\n{refused.stdout}")
    print(f"ok  a tree that is no checkout: {refused.stdout.strip().splitlines()[-1]}")


if __name__ == "__main__":
    main()
