"""Runs README's test command where builders run it: in the unpacked source tarball, and in root's own home.

    readme.py --place tarball|private-home --work DIR --version V SOURCE

tarball: the source tarball of the tree at SOURCE, as the release makes
  it, unpacked, and README's test command run in it as a user who is not
  root (nobody, when the test runs as root) and as tests/builder.py's
  builder runs (no network, no terminal, the system's PATH);
private-home: a clone of the tree, with its changes not yet committed,
  in a directory of mode 0700 (as root's home is, on most systems and in
  containers), and README's test command run in it as root, who alone
  can enter it; it takes root.

Every test must pass, and every skip must say why on the console; where
MULTIPLY_NO_SKIP is set it is passed on, so that nothing may skip.
(tests/clean_root.py runs the same command after README's install line
in a fresh Debian root, entered as a namespace's root and as a plain
chroot.) readme_commands() and check_suite() are what both read of
README and of the run.
"""

import os
import re
import tarfile

import results
from builder import Builder, source_tarball
from support import clone, command_line, extract, fail, fresh_directory, run, skip, tree_copy


def readme_commands(source):
    """README's commands for building from source: the Debian install line,
    the build-and-run command, the test command and the plain-CMake line."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Build from source", 1)[-1].split("\n## ", 1)[0]
    lines = [line for block in re.findall(r"^```sh\n(.*?)^```", section, re.MULTILINE | re.DOTALL)
             for line in block.splitlines() if line.strip()]
    install = next((line for line in lines if line.startswith("sudo apt ") and "apt install " in line), None)
    build = next((line for line in lines if line.endswith("build/default/multiply")), None)
    test = next((line for line in lines if line.startswith("cmake --workflow")), None)
    plain = next((line for line in lines if "ctest --test-dir" in line), None)
    if None in (install, build, test, plain):
        fail(f"README's 'Build from source' does not give the install line, the build-and-run command, the test "
             f"command and the plain-CMake line: {lines}")
    return install, build, test, plain


def check_suite(output, what, expected_skips=()):
    """A test run's console output: all passed, the skips those expected,
    each with its reason shown."""
    if not re.search(r"100% tests passed", output):
        fail(f"{what}: not every test passed")
    skips = results.summary(output, "skipped")
    reasons = results.printed_skips(output)
    if skips != sorted(expected_skips) or set(reasons) != set(skips):
        fail(f"{what}: it skipped {skips}, giving reasons for {sorted(reasons)}; this test expects "
             f"{sorted(expected_skips)}, each with its reason")
    summary = re.search(r"^\d+% tests passed.*$", output, re.MULTILINE).group(0)
    print(f"ok  {what}: {summary}" + ("; skipped, each saying why: " + "; ".join(
        f"{test} ({reasons[test]})" for test in skips) if skips else ", skipping none"), flush=True)


def passed_on():
    """What of the caller's environment a run is given: MULTIPLY_NO_SKIP."""
    return {"MULTIPLY_NO_SKIP": os.environ["MULTIPLY_NO_SKIP"]} if "MULTIPLY_NO_SKIP" in os.environ else {}


def in_tarball(args, test):
    builder = Builder(args.work)
    tarball = source_tarball(args.source, args.version, builder.work)
    with tarfile.open(tarball) as archive:
        extract(archive, builder.work)
    tree = os.path.join(builder.work, f"multiply-{args.version}")
    builder.hand_over()
    output = builder.run(["sh", "-c", test], "README's test command", tree, builder.environment(**passed_on()))
    print(output[-3000:])
    check_suite(output, "README's test command in the unpacked tarball, as " + (
        "nobody" if builder.as_root else "this user"))


def in_private_home(args, test):
    if os.geteuid() != 0:
        skip("it runs README's test command in a home of root's, which takes root")
    work = fresh_directory(args.work)
    home = os.path.join(work, "home")
    os.makedirs(home, mode=0o700)
    os.chmod(home, 0o700)
    copy = os.path.join(home, "multiply")
    clone(args.source, copy)
    # With the changes of the tree that are not committed yet.
    tree_copy(args.source, copy)
    print(f"a clone of the tree as it is, in {home}, of mode 0700")
    done = run(["sh", "-c", test], "README's test command", cwd=copy, merge=True,
               env=dict(os.environ, **passed_on()), check=False)
    print(done.stdout[-3000:])
    if done.returncode != 0:
        fail(f"README's test command failed (exit status {done.returncode}) in a clone in a home of mode 0700")
    check_suite(done.stdout, "README's test command as root, in a clone in a home of mode 0700")


def main():
    args = command_line(__doc__, "--place", "--work", "--version", "source", place=("tarball", "private-home"))
    args.source = os.path.abspath(args.source)
    _, _, test, _ = readme_commands(args.source)
    (in_tarball if args.place == "tarball" else in_private_home)(args, test)


if __name__ == "__main__":
    main()
