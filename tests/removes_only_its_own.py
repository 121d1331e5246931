"""Checks that what writes a directory anew removes nothing it did not make.

    removes_only_its_own.py --work DIR --record RECORD SOURCE

The recipes' writer (cmake/recipes.py, run as the packager
runs it) and the helper that the release and the tests make their
directories with (cmake/fresh_directory.py) are each given, in a copy of
the tree at SOURCE:

- the copy itself as the directory to write into (OUT=.);
- the directory that holds the copy;
- a directory of someone else's, which holds one file of theirs.

Each must refuse, saying why, and every file must still be there, as it
was; and so must the maker of the sysroots (cmake/toolchains/sysroot.py),
given a directory of sysroots whose amd64 is a directory of someone
else's. Then each is given a directory it made itself, with what it wrote
there and more of its own: the writer replaces its recipes, the helper
empties it. Last, the helper's directory is removed by its user and made
again, beside the helper's old mark, with a file of theirs: the helper
must refuse it, and the file must stay.
"""

import os
import shutil
import sys

from support import command_line, fail, fresh_directory, run, sha256

SKIPPED = ("build", ".git")  # at the top of the tree


def snapshot(root):
    """Every file under root, by path, with the SHA-256 of what it holds."""
    found = {}
    for directory, names, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, root)] = sha256(path)
    return found


def refused(command, cwd, what, reason, env=None):
    """command must fail, saying reason."""
    done = run(command, what, check=False, merge=True, cwd=cwd, env=env)
    if done.returncode == 0 or reason not in done.stdout:
        fail(f"{what}: exit status {done.returncode}, not a refusal that says '{reason}':\n{done.stdout}")
    print(f"ok  {what}: refused: {done.stdout.strip().splitlines()[-1]}")


def main():
    args = command_line(__doc__, "--work", "--record", "source")
    work = fresh_directory(args.work)
    parent = os.path.join(work, "parent")
    copy = os.path.join(parent, "multiply")
    # The tree, less its git history and the build trees in it: the one
    # this test runs in among them, wherever it is.
    inside = os.path.realpath(work)

    def builds(directory, names):
        holding = {name for name in names
                   if os.path.commonpath([os.path.realpath(os.path.join(directory, name)), inside])
                   == os.path.realpath(os.path.join(directory, name))}
        return holding | (set(SKIPPED) & set(names) if directory == args.source else set())

    shutil.copytree(args.source, copy, symlinks=True, ignore=builds)
    someone_elses = os.path.join(work, "someone-elses")
    os.makedirs(someone_elses)
    with open(os.path.join(someone_elses, "notes.txt"), "w") as f:
        f.write("not multiply's\n")
    before = snapshot(work)

    writer = [sys.executable, os.path.join(copy, "cmake", "recipes.py"), "--record", args.record]
    helper = [sys.executable, os.path.join(copy, "cmake", "fresh_directory.py")]
    refused([*writer, "--out", "."], copy, "the recipes' writer, OUT=. in the tree", "is the source tree, or holds it")
    refused([*writer, "--out", parent], copy, "the recipes' writer, OUT the tree's parent", "is the source tree, or holds it")
    refused([*writer, "--out", someone_elses], copy, "the recipes' writer, OUT someone else's",
            "holds files that are not recipes this writes")
    refused([*helper, "."], copy, "fresh_directory.py, the tree", "is the source tree or holds it")
    refused([*helper, parent], copy, "fresh_directory.py, the tree's parent", "is the source tree or holds it")
    refused([*helper, someone_elses], copy, "fresh_directory.py, someone else's", "holds files that were not made there")
    sysroots = os.path.join(work, "someone-elses-sysroots")
    os.makedirs(os.path.join(sysroots, "amd64"))
    with open(os.path.join(sysroots, "amd64", "notes.txt"), "w") as f:
        f.write("not a sysroot\n")
    before.update(snapshot(work))
    refused([sys.executable, os.path.join(copy, "cmake", "toolchains", "sysroot.py"), "make", "--into", sysroots, "amd64"],
            copy, "sysroot.py make, a directory of someone else's where a sysroot goes",
            "is not a sysroot that a make made",
            # (with a download cache of its own, which nothing else reads)
            env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")))
    after = snapshot(work)
    changed = sorted(path for path, digest in before.items() if after.get(path) != digest)
    if changed:
        fail(f"a refusal changed or removed {changed[:10]}")
    print(f"all {len(before)} files are there as they were")

    # Their own directories, with more of their own in them, they make anew.
    recipes = os.path.join(work, "recipes")
    run([*writer, "--out", recipes], "the recipes' writer, into a new directory", cwd=copy)
    os.remove(os.path.join(recipes, "debian", "control"))
    run([*writer, "--out", recipes], "the recipes' writer, into its own directory", cwd=copy)
    if not os.path.isfile(os.path.join(recipes, "debian", "control")):
        fail("the recipes' writer, given its own directory again, did not write it whole")
    mine = os.path.join(work, "mine")
    run([*helper, mine], "fresh_directory.py, a new directory")
    with open(os.path.join(mine, "written.txt"), "w") as f:
        f.write("written there by the one that asked for it\n")
    run([*helper, mine], "fresh_directory.py, its own directory")
    if os.listdir(mine):
        fail(f"fresh_directory.py left {os.listdir(mine)} in a directory it had made")
    print("ok  each writes its own directory anew")

    # Its directory, removed by its user and made again, beside the old
    # mark, with a file of theirs: no longer its own. (The new one is made
    # while the old one is still there, so that it cannot be given the old
    # one's inode.)
    os.rename(mine, mine + ".old")
    os.makedirs(mine)
    os.rmdir(mine + ".old")
    with open(os.path.join(mine, "theirs.txt"), "w") as f:
        f.write("made again by its user\n")
    refused([*helper, mine], work, "fresh_directory.py, its directory made again by its user, beside its mark",
            "holds files that were not made there")
    if os.listdir(mine) != ["theirs.txt"]:
        fail(f"fresh_directory.py, refusing, left {os.listdir(mine)} of the user's theirs.txt")


if __name__ == "__main__":
    main()
