"""The platforms, as their toolchain files declare them: what the build's
Python scripts read of them, in one place.

cmake/list-platforms.cmake reads the declarations (-DLIST=json: every
fact of each platform, in the toolchain files' order); declared() is that
list, or stops the script, saying why.
"""

import json
import os
import subprocess
import sys

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "list-platforms.cmake")


def declared():
    """Every platform, with every fact it declares (by the fact's name in lower case)."""
    listed = subprocess.run(["cmake", "-DLIST=json", "-P", LIST], capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit(f"cmake/list-platforms.cmake could not list the platforms: {listed.stderr}")
    return json.loads(listed.stdout)
