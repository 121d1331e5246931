"""Makes a directory anew for a tool to write into, removing nothing that it did not make.

    python3 fresh_directory.py DIR [--source TREE]

The release, the tests and whatever else empties a directory before it
writes into it do so here. DIR is made anew only where that removes
nothing of anyone else's; otherwise it stops with the reason and removes
nothing:

- DIR is not the source tree (TREE, by default the tree this file is in),
  and does not hold it;
- where DIR is there and holds anything, it is the very directory this
  made last time: beside it, its mark (.<name>.made, in the directory that
  holds it) names its device and inode, which a directory made again by
  someone else does not have.

What is in a directory this made was written there by the one that asked
for it, which may empty it as it likes. The mark is beside the directory,
not in it, so that what the directory holds is only what was written
into it (a release's files, say).
"""

import argparse
import os
import shutil
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Refused(Exception):
    """The directory is not one to make anew: the reason."""


def mark_of(path):
    """The mark beside the directory at path."""
    parent, name = os.path.split(os.path.abspath(path))
    return os.path.join(parent, f".{name}.made")


def identity(path):
    status = os.stat(path)
    return f"{status.st_dev} {status.st_ino}"


def made_here(path):
    """Whether the directory at path is the one this made there last."""
    try:
        with open(mark_of(path)) as f:
            return f.read().strip() == identity(path)
    except OSError:
        return False


def refusal(path, source=SOURCE):
    """Why path may not be made anew, or None."""
    path, source = os.path.realpath(path), os.path.realpath(source)
    if os.path.commonpath([source, path]) == path:
        return f"{path} is the source tree or holds it ({source})"
    if not os.path.isdir(path) and os.path.lexists(path):
        return f"{path} is there and not a directory"
    if os.path.isdir(path) and os.listdir(path) and not made_here(path):
        names = sorted(os.listdir(path))
        shown = ", ".join(names[:5]) + (f" and {len(names) - 5} more" if len(names) > 5 else "")
        return f"{path} holds files that were not made there by this ({shown}): remove them, or name another directory"
    return None


def make(path, source=SOURCE):
    """Makes path anew, and marks it; raises Refused, having removed nothing."""
    reason = refusal(path, source)
    if reason:
        raise Refused(reason)
    path = os.path.abspath(path)
    if os.path.isdir(path):
        # A tree that a test made read-only is still its own to remove.
        for directory, _, _ in os.walk(path):
            os.chmod(directory, 0o755)
        shutil.rmtree(path)
    os.makedirs(path)
    with open(mark_of(path), "w") as f:
        f.write(identity(path) + "\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", metavar="DIR")
    parser.add_argument("--source", default=SOURCE, metavar="TREE", help="the source tree, which it never makes anew")
    args = parser.parse_args()
    try:
        make(args.directory, args.source)
    except Refused as refused:
        sys.exit(f"fresh_directory.py: not making {args.directory} anew: {refused}")


if __name__ == "__main__":
    main()
