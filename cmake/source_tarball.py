"""Makes the source tarball of a git checkout: git's archive of a commit, under one folder.

    python3 source_tarball.py [--as-is] SOURCE TARBALL

TARBALL (multiply-V.tar.gz: its name, less .tar.gz, is the one folder it
holds) is git's archive of SOURCE's HEAD, as the release makes it
(cmake/release.cmake), compressed with gzip -9n; with --as-is, of its
tracked files as they are now, committed or not, as the tests make it of
the tree they test. git archive writes the commit and its time into
cmake/source-commit (.gitattributes' export-subst), from which the
unpacked tree, with no git history, builds and makes the same packages.

It writes nothing into the checkout, which may be anyone's: copied,
cloned by one user and owned by another (whom git trusts here, as the
one who builds in it), with a stale index, with or without a git
identity. With --as-is, the tracked files go into an index and an object
store of its own, beside the checkout's, and become a commit on HEAD
there, under the tests' name. A tree that is not a git checkout of its
own (an unpacked tarball, even one inside another checkout) is refused,
quoting git.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def git(source, *arguments, env=None):
    """git in the checkout, trusted whoever owns it: its output."""
    done = subprocess.run(["git", "-c", f"safe.directory={source}", *arguments], cwd=source, env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"source_tarball.py: git {arguments[0]} failed: {done.stderr.strip()}")
    return done.stdout.strip()


def checkout_paths(source):
    """The checkout's object store and index; stops where source is not the
    top of a checkout."""
    found = subprocess.run(["git", "-c", f"safe.directory={source}", "rev-parse", "--show-toplevel", "--git-path",
                            "objects", "--git-path", "index"], cwd=source, capture_output=True, text=True)
    top, objects, index = (found.stdout.split("\n") + ["", ""])[:3]
    if found.returncode != 0 or os.path.realpath(top) != os.path.realpath(source):
        said = found.stderr.strip() or f"its top is {top}, another checkout's"
        sys.exit(f"source_tarball.py: {source} is not a git checkout, whose source tarball is git's archive of a "
                 f"commit: git says {said}")
    return os.path.join(source, objects), os.path.join(source, index)


def as_is(source, objects, index, scratch):
    """A commit of the tracked files as they are now, on HEAD, in an index
    and object store of scratch's: its id, and the environment git finds it in.
    The tracked files are those of the checkout's index (a file added to it
    is one), or of HEAD where it has none."""
    os.makedirs(os.path.join(scratch, "objects"))
    environment = dict(os.environ, GIT_INDEX_FILE=os.path.join(scratch, "index"),
                       GIT_OBJECT_DIRECTORY=os.path.join(scratch, "objects"), GIT_ALTERNATE_OBJECT_DIRECTORIES=objects,
                       GIT_AUTHOR_NAME="multiply's tests", GIT_AUTHOR_EMAIL="tests@multiply.invalid",
                       GIT_COMMITTER_NAME="multiply's tests", GIT_COMMITTER_EMAIL="tests@multiply.invalid")
    if os.path.isfile(index):
        shutil.copy(index, environment["GIT_INDEX_FILE"])
    else:
        git(source, "read-tree", "HEAD", env=environment)
    git(source, "add", "--update", env=environment)
    tree = git(source, "write-tree", env=environment)
    return git(source, "commit-tree", tree, "-p", "HEAD", "-m", "the tracked files as they are", env=environment), \
        environment


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--as-is", action="store_true", help="the tracked files as they are now, committed or not")
    # (Two arguments, not one of nargs=2: Python 3.11's --help cannot show
    # a tuple metavar.)
    parser.add_argument("source", metavar="SOURCE")
    parser.add_argument("tarball", metavar="TARBALL")
    args = parser.parse_args()
    source, tarball = os.path.abspath(args.source), args.tarball
    folder = os.path.basename(tarball).removesuffix(".tar.gz")
    objects, index = checkout_paths(source)
    scratch = tempfile.mkdtemp(prefix="source-tarball-", dir=os.path.dirname(os.path.abspath(tarball)))
    try:
        commit, environment = as_is(source, objects, index, scratch) if args.as_is else ("HEAD", None)
        with open(tarball, "wb") as out:
            archive = subprocess.Popen(["git", "-c", f"safe.directory={source}", "archive", "--format=tar",
                                        f"--prefix={folder}/", commit], cwd=source, env=environment,
                                       stdout=subprocess.PIPE)
            packed = subprocess.run(["gzip", "-9n"], stdin=archive.stdout, stdout=out)
            archive.stdout.close()
            if archive.wait() != 0 or packed.returncode != 0:
                sys.exit(f"source_tarball.py: git archive | gzip -9n failed ({archive.returncode}, "
                         f"{packed.returncode})")
    finally:
        shutil.rmtree(scratch)
    print(tarball)


if __name__ == "__main__":
    main()
