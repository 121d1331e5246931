"""The platforms, as their toolchain files declare them, and the lock of what they are built from: what the Python scripts read of them, in one place.

cmake/list-platforms.cmake reads the declarations (-DLIST=json: every
fact of each platform, in the toolchain files' order); declared() is that
list, or stops the script, saying why. lock() is the path of the lock,
which cmake/toolchains/sysroot.py writes. Each is of the source tree this
file is in, or of another one (the tests'). sha256() names a file as the
lock and the release's sums do.
"""

import hashlib
import json
import os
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
