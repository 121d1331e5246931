"""What the Python tests share: how to start the program, and how to skip.

Every test takes the program as its last arguments: the emulator first when
there is one (wine for the Windows builds), then the executable.
"""

import os
import shutil
import sys

# CTest reports a test that exits with this status as skipped.
SKIP = 77


def require_tool(name):
    """Returns the path of a tool the test needs, or ends the test.

    Without the tool the test is skipped, so that the suite passes on a
    machine with only a compiler and CMake; under CI=true it fails instead,
    so that CI can never pass by skipping.
    """
    path = shutil.which(name)
    if not path:
        skip(f"{name} is not installed")
    return path


def skip(reason):
    """Ends the test as skipped, or as failed under CI=true."""
    if os.environ.get("CI") == "true":
        fail(f"{reason}, and CI=true allows no skipped test")
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)
