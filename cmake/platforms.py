"""The platforms, their lock and the source tree's files, as the Python scripts read them, in one place.

cmake/list-platforms.cmake reads the declarations (-DLIST=json: every
fact of each platform, in the toolchain files' order); declared() is that
list, or stops the script, saying why. lock() is the path of the lock,
which cmake/toolchains/sysroot.py writes. Each is of the source tree this
file is in, or of another one (the tests'); so is tree_files(), the
tree's own files. sha256() names a file as the lock and the release's
sums do.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def declared(source=SOURCE):
    """Every platform, with every fact it declares (by the fact's name in lower case)."""
    listed = subprocess.run(["cmake", "-DLIST=json", "-P", os.path.join(source, "cmake", "list-platforms.cmake")],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit(f"cmake/list-platforms.cmake could not list the platforms: {listed.stderr}")
    return json.loads(listed.stdout)


def lock(source=SOURCE):
    return os.path.join(source, "cmake", "toolchains", "packages.lock.json")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def tree_files(root):
    """The files of the source tree at root, relative to it: those git
    tracks, where root is a checkout; else (an unpacked source tarball)
    every file but those of the build trees in it (build/, or any that
    holds a CMakeCache.txt)."""
    if os.path.exists(os.path.join(root, ".git")) and shutil.which("git"):
        listed = subprocess.run(["git", "-c", f"safe.directory={root}", "-C", root, "ls-files", "-z"],
                                capture_output=True, text=True)
        if listed.returncode == 0:
            return sorted(name for name in listed.stdout.split("\0")
                          if name and os.path.lexists(os.path.join(root, name)))
    found = []
    for directory, names, files in os.walk(root):
        names[:] = [name for name in names if not (directory == root and name in ("build", ".git"))
                    and not os.path.exists(os.path.join(directory, name, "CMakeCache.txt"))]
        found += [os.path.relpath(os.path.join(directory, name), root) for name in files]
    return sorted(found)
