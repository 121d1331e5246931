"""Makes the release twice, as two strangers would, and checks that it is the same bytes.

    reproducible.py --version V --work DIR SOURCE

The tree of SOURCE as it is now (its tracked files, committed or not) is
made into a commit of its own, and the release command runs twice, each
build as unlike the other as the reproducible-builds effort asks:

1. the reference: in a copy of a checkout of that commit owned by another,
   unprivileged user, run as that user (as root, setpriv makes the run
   nobody's; otherwise it is the caller's own), with umask 077, fourteen
   hours ahead of UTC, its own HOME, and sysroots that user makes afresh
   from the lock in a scratch directory, taking the packages from the
   release's inputs (sysroot.py inputs, DIR/inputs, as a maintainer
   publishes them) alone: what the archive no longer holds, the release
   is made from all the same; its Windows programs and
   installers Authenticode-signed with a throwaway certificate, of a
   throwaway CA that this test makes (DIR/authenticode: ca.crt, which the
   authenticode test verifies the signatures against);
2. in the reference's source tarball, unpacked, as the caller, with the
   caller's sysroots (MULTIPLY_SYSROOTS' default, named to the release
   command, since HOME varies), under Debian's reprotest, with the
   reference as its control build, so that it builds once: it varies the
   build path, time and time zone, umask, locale, HOME, the number of
   CPUs, the kernel that uname reports, the order in which the file
   system lists a directory (disorderfs, where /dev/fuse is there), and
   the host and domain names (as root). It has no key: it is given the
   reference's detached Authenticode signatures, which it attaches to the
   programs and installers it makes unsigned. Its packages must be the
   reference's, byte for byte (reprotest compares them, and diffoscope
   says how any differ): which shows too that no byte of the release
   depends on the user, or on where the sysroots are, and that anyone who
   makes the release again gets the signed files back with the published
   signatures alone.

The reference must say that it is not signed, and its SHA256SUMS must
verify and name every other file of it. It stays in DIR/reference/build/
release for the tests that read it (the bill of materials, the signing,
the manifests, and that it ships the programs the workflows tested).
"""

import os
import subprocess
import tarfile

from builder import SYSTEM_PATH, closed_to_others
from support import command_line, extract, fail, fresh_directory, platforms, run, skip

NOBODY = 65534


def step(command, what, **kwargs):
    """A step of the test, shown as it runs: its output and errors as one text."""
    return run(command, what, echo=True, merge=True, **kwargs).stdout


def release_environment():
    """The caller's environment, less what would decide the release's time
    or sign it."""
    return {key: value for key, value in os.environ.items()
            if key not in ("SOURCE_DATE_EPOCH", "MULTIPLY_SIGNING_KEY")}


def sysroots_of_the_caller(source):
    """Where the caller's sysroots are: MULTIPLY_SYSROOTS' default, as the
    platforms give it."""
    return os.path.dirname(next(p["sysroot"] for p in platforms.declared(source) if p["sysroot"]))


def throwaway_authority(work):
    """A CA and a code-signing certificate of it, made for this test alone,
    in work/authenticode: (certificate, key), readable by the reference's
    user."""
    directory = os.path.join(work, "authenticode")
    os.makedirs(directory)

    def openssl(*arguments):
        step(["openssl", *arguments], f"openssl {arguments[0]}", cwd=directory)

    openssl("req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "3650",
            "-subj", "/CN=multiply's tests: a throwaway CA", "-addext", "basicConstraints=critical,CA:true",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "rsa:3072", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=multiply's tests: a throwaway code-signing certificate")
    with open(os.path.join(directory, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "signer.crt", "-days", "3650", "-extfile", "signer.ext")
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", directory], check=True)
    return os.path.join(directory, "signer.crt"), os.path.join(directory, "signer.key")


def reference_release(args, source, work, commit):
    """The release, made by a stranger from a checkout of the commit."""
    checkout = os.path.join(work, "reference")
    step(["git", "clone", "--quiet", "--shared", "--no-checkout", source, checkout], "git clone")
    step(["git", "checkout", "--quiet", "--detach", commit], "git checkout", cwd=checkout)
    home = os.path.join(work, "home")
    os.makedirs(home)
    become = []
    if os.geteuid() == 0:
        for path in (checkout, home):
            subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", path], check=True)
        os.chmod(work, 0o755)
        become = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    else:
        print("not root: the reference is made as this user, not another")
    # In another time zone and with another umask too, which the release
    # command must not let through.
    # The stranger's own HOME decides where its caches and settings are:
    # none of the caller's XDG directories, which it may not write.
    environment = {key: value for key, value in release_environment().items() if not key.startswith("XDG_")}
    environment.update(HOME=home, TZ="Pacific/Kiritimati")
    if become:
        # Another user's PATH is the system's: the caller's may name
        # directories that user cannot enter (a version manager's, in root's
        # home).
        environment["PATH"] = SYSTEM_PATH
    fresh = os.path.join(home, "scratch", "sysroots")
    inputs = os.path.join(work, "inputs")
    step(["python3", "cmake/toolchains/sysroot.py", "inputs", inputs], "the release's inputs, as a mirror",
         cwd=checkout)
    step([*become, "python3", "cmake/toolchains/sysroot.py", "make", "--into", fresh, "--mirror", inputs],
         "making the sysroots from the lock as another user", cwd=checkout,
         env=dict(environment, MULTIPLY_SNAPSHOT_URL="http://127.0.0.1:9"), umask=0o077)
    certificate, key = throwaway_authority(work)
    said = step([*become, "cmake", f"-DMULTIPLY_SYSROOTS={fresh}", f"-DMULTIPLY_AUTHENTICODE_CERT={certificate}",
                 f"-DMULTIPLY_AUTHENTICODE_KEY={key}", "-P", "cmake/release.cmake"],
                "the release as another user", cwd=checkout, env=environment, umask=0o077)
    if "The release is not signed" not in said:
        fail("the release was made without a key, and does not say that it is not signed")
    if "The Windows programs and installers are Authenticode-signed" not in said:
        fail("the release was given a certificate, and does not say that its Windows files are signed with it")
    release = os.path.join(checkout, "build", "release")
    names = sorted(os.listdir(release))
    with open(os.path.join(release, "SHA256SUMS")) as f:
        summed = sorted(line.split("  ", 1)[1].rstrip("\n") for line in f)
    if summed != [name for name in names if name != "SHA256SUMS"]:
        fail(f"SHA256SUMS names {summed}, the release holds {names}")
    print(step(["sha256sum", "-c", "SHA256SUMS"], "sha256sum -c SHA256SUMS", cwd=release), end="")
    return release, names


def main():
    args = command_line(__doc__, "--version", "--work", "source")
    source = os.path.abspath(args.source)
    closed = closed_to_others(args.work) if os.geteuid() == 0 else None
    if closed:
        skip(f"{closed} is closed to other users, and nobody, who makes the reference, could not reach "
             f"{args.work}: run it in a tree that others may enter")
    work = fresh_directory(args.work)

    top = run(["git", "rev-parse", "--show-toplevel"], "git rev-parse", check=False, cwd=source)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(source):
        skip(f"{source} is not a git checkout: a release is made of a commit (cmake/release.cmake "
             "makes the packages of an unpacked source tarball, but not that tarball)")
    # The tree as it is now, as a commit that no branch holds, made under
    # the tests' own name (the checkout's user may have no git identity).
    identity = dict(os.environ, GIT_AUTHOR_NAME="multiply's tests", GIT_AUTHOR_EMAIL="tests@multiply.invalid",
                    GIT_COMMITTER_NAME="multiply's tests", GIT_COMMITTER_EMAIL="tests@multiply.invalid")
    commit = step(["git", "-c", f"safe.directory={source}", "stash", "create"], "git stash create", cwd=source,
                  env=identity).strip()
    commit = commit or step(["git", "-c", f"safe.directory={source}", "rev-parse", "HEAD"], "git rev-parse",
                            cwd=source).strip()
    print(f"commit {commit}")

    # 1. The reference, as a stranger makes it.
    reference, names = reference_release(args, source, work, commit)
    tarball = f"multiply-{args.version}.tar.gz"
    # The source tarball, and the files that name it, only a checkout makes.
    of_the_checkout = {tarball, f"multiply-{args.version}.cdx.json", "SHA256SUMS", "multiply.PKGBUILD",
                       "multiply.SRCINFO"}
    if not of_the_checkout <= set(names):
        fail(f"the release holds {names}, not {sorted(of_the_checkout)}")
    packages = [name for name in names if name not in of_the_checkout]

    # 2. Once more, from its source tarball, under reprotest, against it.
    unpacked = os.path.join(work, "tarball")
    with tarfile.open(os.path.join(reference, tarball)) as archive:
        top = {name.split("/")[0] for name in archive.getnames()}
        extract(archive, unpacked)
    unpacked = os.path.join(unpacked, top.pop())
    control = os.path.join(work, "control", "source-root", "build", "release")
    os.makedirs(control)
    for name in packages:
        os.link(os.path.join(reference, name), os.path.join(control, name))
    variations = "+all,-user_group"
    if os.geteuid() != 0:
        variations += ",-domain_host"
        print("not root: reprotest leaves the host and domain names as they are")
    if not os.path.exists("/dev/fuse"):
        variations += ",-fileordering"
        print("no /dev/fuse: reprotest leaves the order of directory entries as it is")
    store = os.path.join(work, "reprotest")
    sysroots = sysroots_of_the_caller(source)
    # reprotest compares its build's packages, each named, with the
    # control's, and fails with diffoscope's account of any difference.
    output = step(["reprotest", f"--vary={variations}", "--store-dir", store, "--control-build",
                   os.path.join(work, "control"), "-c",
                   f"cmake -DMULTIPLY_SYSROOTS={sysroots} -DMULTIPLY_AUTHENTICODE_SIGNATURES={reference} "
                   f"-DMULTIPLY_AUTHENTICODE_CAFILE={os.path.join(work, 'authenticode', 'ca.crt')} -P cmake/release.cmake",
                   unpacked, " ".join(f"build/release/{name}" for name in packages)],
                  "reprotest: the packages from the source tarball, against the reference's", env=release_environment())
    print(output[-3000:])
    print(f"the release is the same bytes, {len(packages)} packages, whoever makes it, however, with sysroots "
          "made anywhere")


if __name__ == "__main__":
    main()
