"""Checks that notices which lack a license text warn a build and stop a package.

    incomplete_notices.py --build DIR --work DIR [--sysroot DIR] COMPONENTS MAP

Where dpkg-query is missing, no Debian package names a component's
copyright file, and the notices of a program (cmake/notices.py, on its
link map MAP) lack its license texts. That must be a warning, not a
failure, with what is lacking written where cpack looks for it; and cpack,
asked to package the build with that written for its programs, must stop,
saying that the notices are incomplete.
"""

import argparse
import glob
import os
import subprocess
import sys

from support import fail, fresh_directory

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sysroot")
    parser.add_argument("components")
    parser.add_argument("map")
    args = parser.parse_args()
    work = fresh_directory(args.work)
    marker = os.path.join(work, "incomplete")

    # No dpkg-query: a PATH with nothing on it.
    command = [sys.executable, os.path.join(HERE, "..", "cmake", "notices.py"), "--components", args.components,
               "--map", args.map, "--title=multiply", "--notices", os.path.join(work, "notices"),
               "--incomplete", marker] + (["--sysroot", args.sysroot] if args.sysroot else [])
    done = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, PATH=work))
    print(f"notices.py without dpkg-query: exit status {done.returncode}\n{done.stderr}", end="")
    if done.returncode != 0 or "warning" not in done.stderr or not os.path.exists(marker):
        fail("without dpkg-query, notices.py did not warn and go on, writing what the notices lack")

    config = os.path.join(args.build, "CPackConfig.cmake")
    programs = [os.path.basename(path).removesuffix(".map") for path in glob.glob(os.path.join(args.build, "*.map"))]
    overrides = [part for program in programs for part in ("-D", f"CPACK_MULTIPLY_INCOMPLETE_{program}={marker}")]
    packed = subprocess.run(["cpack", "--config", config, "-B", os.path.join(work, "packages"), *overrides],
                            capture_output=True, text=True)
    print(f"cpack with incomplete notices: exit status {packed.returncode}")
    if packed.returncode == 0 or "notices of" not in packed.stdout + packed.stderr:
        fail(f"cpack made packages of programs whose notices are incomplete:\n{packed.stdout[-2000:]}")
    made = glob.glob(os.path.join(work, "packages", "*.*"))
    print("it stopped, and made " + (", ".join(made) if made else "no package"))


if __name__ == "__main__":
    main()
