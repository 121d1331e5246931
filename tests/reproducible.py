"""Makes the release as strangers would, and checks that it is the same bytes.

    reproducible.py --version V --work DIR SOURCE

The tree of SOURCE as it is now (its tracked files, committed or not) is
made into a commit of its own and its source tarball, and the release
command runs

1. in a checkout of that commit, as the caller: the reference release;
2. in the unpacked source tarball, twice, under Debian's reprotest, which
   varies between its two builds what the reproducible-builds effort
   varies: the build path, time and time zone, umask, locale, HOME, the
   number of CPUs, the kernel that uname reports, the order in which the
   file system lists a directory (disorderfs, where /dev/fuse is there),
   and the host and domain names (as root); the two must agree, and their
   packages must be those of the checkout;
3. in a copy of the checkout owned by another, unprivileged user, run as
   that user (as root: setpriv makes the run nobody's; otherwise it is
   the caller's own), which reprotest cannot vary here, with umask 077,
   fourteen hours ahead of UTC, and sysroots that user makes afresh from
   the lock in a scratch directory: every file must be the reference's,
   which shows too that no byte of the release depends on where the
   sysroots are.

The first two take the sysroots from where the caller's are
(MULTIPLY_SYSROOTS' default, named to the release command, since
reprotest varies HOME).

SHA256SUMS must verify and name every other file of the release. The
reference release stays in DIR/checkout/build/release for the tests that
read it. Where files differ, diffoscope says how.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import tarfile

import support
from support import fail, fresh_directory, skip

NOBODY = 65534


def run(command, what, **kwargs):
    """A step of the test, shown as it runs, its output and errors as one text."""
    return support.run(command, what, echo=True, merge=True, **kwargs).stdout


def release_environment():
    """The caller's environment, less what would decide the release's time
    or sign it."""
    return {key: value for key, value in os.environ.items()
            if key not in ("SOURCE_DATE_EPOCH", "MULTIPLY_SIGNING_KEY")}


def sysroots_of_the_caller(source):
    """Where the caller's sysroots are: MULTIPLY_SYSROOTS' default, as the
    platforms give it."""
    listed = run(["cmake", "-DLIST=sysroots", "-P", os.path.join(source, "cmake", "platforms.cmake")],
                 "listing the sysroots")
    return os.path.dirname(listed.splitlines()[0].split("=", 1)[1])


def compare(reference, other, names, what):
    """Fails, with diffoscope's account, unless the named files are the same in both."""
    differ = [name for name in names
              if not os.path.exists(os.path.join(other, name))
              or not filecmp.cmp(os.path.join(reference, name), os.path.join(other, name), shallow=False)]
    for name in names:
        print(f"{'DIFF' if name in differ else 'same'} {name}")
    for name in differ:
        if os.path.exists(os.path.join(other, name)):
            report = subprocess.run(["diffoscope", "--no-progress", "--text", "-",
                                     os.path.join(reference, name), os.path.join(other, name)],
                                    capture_output=True, text=True, errors="replace")
            print(report.stdout[:20000] + report.stderr[:2000])
    if differ:
        fail(f"{what}: {len(differ)} of {len(names)} files differ: {', '.join(differ)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="project()'s, which names the source tarball")
    parser.add_argument("--work", required=True)
    parser.add_argument("source")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    work = fresh_directory(args.work)

    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=source, capture_output=True, text=True)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(source):
        skip(f"{source} is not a git checkout: a release is made of a commit (cmake/release.cmake "
             "makes the packages of an unpacked source tarball, but not that tarball)")

    # The tree as it is now, as a commit that no branch holds.
    commit = run(["git", "stash", "create"], "git stash create", cwd=source).strip()
    commit = commit or run(["git", "rev-parse", "HEAD"], "git rev-parse", cwd=source).strip()
    checkout = os.path.join(work, "checkout")
    run(["git", "clone", "--quiet", "--shared", "--no-checkout", source, checkout], "git clone")
    run(["git", "checkout", "--quiet", "--detach", commit], "git checkout", cwd=checkout)
    print(f"commit {commit}")

    # 1. The reference, from the checkout. Made without a key, it says
    # that it is not signed.
    said = run(["cmake", "-P", "cmake/release.cmake"], "the release from the checkout", cwd=checkout,
               env=release_environment())
    if "The release is not signed" not in said:
        fail("the release was made without a key, and does not say that it is not signed")
    reference = os.path.join(checkout, "build", "release")
    names = sorted(os.listdir(reference))
    with open(os.path.join(reference, "SHA256SUMS")) as f:
        summed = sorted(line.split("  ", 1)[1].rstrip("\n") for line in f)
    if summed != [name for name in names if name != "SHA256SUMS"]:
        fail(f"SHA256SUMS names {summed}, the release holds {names}")
    print(run(["sha256sum", "-c", "SHA256SUMS"], "sha256sum -c SHA256SUMS", cwd=reference), end="")
    tarball = f"multiply-{args.version}.tar.gz"
    # The source tarball, and the files that name it, only a checkout makes.
    of_the_checkout = {tarball, f"multiply-{args.version}.cdx.json", "SHA256SUMS", "multiply.PKGBUILD",
                       "multiply.SRCINFO"}
    if not of_the_checkout <= set(names):
        fail(f"the release holds {names}, not {sorted(of_the_checkout)}")

    # 2. Twice from the source tarball, under reprotest.
    unpacked = os.path.join(work, "tarball")
    with tarfile.open(os.path.join(reference, tarball)) as archive:
        top = {name.split("/")[0] for name in archive.getnames()}
        archive.extractall(unpacked)
    unpacked = os.path.join(unpacked, top.pop())
    variations = "+all,-user_group"
    if os.geteuid() != 0:
        variations += ",-domain_host"
        print("not root: reprotest leaves the host and domain names as they are")
    if not os.path.exists("/dev/fuse"):
        variations += ",-fileordering"
        print("no /dev/fuse: reprotest leaves the order of directory entries as it is")
    store = os.path.join(work, "reprotest")
    sysroots = sysroots_of_the_caller(source)
    output = run(["reprotest", f"--vary={variations}", "--store-dir", store,
                  "-c", f"cmake -DMULTIPLY_SYSROOTS={sysroots} -P cmake/release.cmake", unpacked, "build/release/*"],
                 "reprotest", env=release_environment())
    print(output[-3000:])
    control = os.path.join(store, "control", "source-root", "build", "release")
    packages = [name for name in names if name not in of_the_checkout]
    compare(reference, control, packages, "the packages from the source tarball and from the checkout")

    # 3. As another user, where this one may become another, with sysroots
    # of its own, made afresh from the lock.
    stranger = os.path.join(work, "stranger")
    shutil.copytree(checkout, stranger, symlinks=True, ignore=shutil.ignore_patterns("build"))
    home = os.path.join(work, "home")
    os.makedirs(home)
    become = []
    if os.geteuid() == 0:
        for path in (stranger, home):
            subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", path], check=True)
        os.chmod(work, 0o755)
        become = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    else:
        print("not root: the release is made again as this user, not another")
    # In another time zone and with another umask too, which the release
    # command must not let through.
    environment = dict(release_environment(), HOME=home, TZ="Pacific/Kiritimati")
    fresh = os.path.join(home, "scratch", "sysroots")
    run([*become, "python3", "cmake/toolchains/sysroot.py", "make", "--into", fresh],
        "making the sysroots from the lock as another user", cwd=stranger, env=environment, umask=0o077)
    run([*become, "cmake", f"-DMULTIPLY_SYSROOTS={fresh}", "-P", "cmake/release.cmake"],
        "the release as another user", cwd=stranger, env=environment, umask=0o077)
    compare(reference, os.path.join(stranger, "build", "release"), names, "the release made as another user")
    print(f"the release is the same bytes, {len(names)} files, whoever makes it, with sysroots made anywhere")

if __name__ == "__main__":
    main()
