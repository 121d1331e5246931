"""Signs a copy of a release with a throwaway key, and verifies it as a user would.

    signing.py --work DIR SOURCE RELEASE

RELEASE is a release made without a key (the reproducible test's). Its
copy in DIR is signed by SOURCE's cmake/sign.cmake, which the release
command runs when it is given a key, with a key made for the test alone
(support.throwaway_key), and then checked with nothing of that keyring
but the exported public key:

- gpgv accepts SHA256SUMS.asc and the source tarball's .asc;
- sha256sum -c accepts SHA256SUMS, which names every file but the
  signatures, and the bill of materials has the files' new hashes;
- every RPM has a signature that rpm, with only that key imported,
  accepts, and its header and payload are those of the unsigned RPM;
- a byte changed in any file of the release fails sha256sum -c, and one
  changed in SHA256SUMS or the source tarball fails its signature.
"""

import glob
import json
import os
import shutil
import tempfile

from support import command_line, fail, fail_if, fresh_directory, run, sha256, throwaway_key


def flipped(path, into):
    """A copy of the file at path, in into, with one byte changed."""
    copy = os.path.join(into, os.path.basename(path))
    shutil.copy(path, copy)
    with open(copy, "r+b") as f:
        f.seek(os.path.getsize(copy) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))
    return copy


def rpm_digests(rpm):
    """The digests of an RPM's header and payload, which a signature must leave as they are."""
    return run(["rpm", "-qp", "--nosignature", "--qf", "%{SHA256HEADER} %{PAYLOADDIGEST}", rpm]).stdout


def main():
    args = command_line(__doc__, "--work", "source", "release")
    work = fresh_directory(args.work)
    release = os.path.join(work, "release")
    shutil.copytree(args.release, release)
    if glob.glob(os.path.join(release, "*.asc")):
        fail(f"{args.release}, made without a key, holds signatures")

    keyring = os.path.join(work, "public.gpg")
    with throwaway_key(keyring) as (key, environment):
        armoured = run(["gpg", "--batch", "--armor", "--export", key], env=environment).stdout
        signed = run(["cmake", f"-DMULTIPLY_SIGNING_KEY={key}", f"-DRELEASE={release}", "-P",
                      os.path.join(args.source, "cmake", "sign.cmake")], env=environment)
        print(signed.stdout + signed.stderr, end="")

    problems = []
    sums = os.path.join(release, "SHA256SUMS")
    tarballs = [path for path in glob.glob(os.path.join(release, "multiply-*.tar.gz")) if "-Linux-" not in path]
    for path in [sums] + tarballs:
        verified = run(["gpgv", "--keyring", keyring, path + ".asc", path], check=False)
        print(f"gpgv {os.path.basename(path)}.asc: {'good' if verified.returncode == 0 else 'BAD'}")
        if verified.returncode != 0:
            problems.append(f"gpgv does not accept {path}.asc:\n{verified.stderr}")
    names = sorted(name for name in os.listdir(release) if not name.endswith(".asc") and name != "SHA256SUMS")
    with open(sums) as f:
        summed = sorted(line.rstrip("\n").split("  ", 1)[1] for line in f)
    if summed != names or run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], check=False, cwd=release).returncode:
        problems.append(f"SHA256SUMS names {summed}, not every file but the signatures, or does not verify")
    bom = json.load(open(glob.glob(os.path.join(release, "*.cdx.json"))[0]))
    for component in bom["components"]:
        if component["hashes"][0]["content"] != sha256(os.path.join(release, component["name"])):
            problems.append(f"the bill of materials has the old hash of {component['name']}")

    rpms = sorted(glob.glob(os.path.join(release, "*.rpm")))
    database = os.path.join(work, "rpmdb")
    run(["rpm", "--dbpath", database, "--initdb"])
    with open(os.path.join(work, "public.asc"), "w") as f:
        f.write(armoured)
    run(["rpm", "--dbpath", database, "--import", os.path.join(work, "public.asc")])
    for rpm in rpms:
        checked = run(["rpm", "--dbpath", database, "--checksig", "--verbose", rpm], check=False)
        unsigned = os.path.join(args.release, os.path.basename(rpm))
        if checked.returncode != 0 or "Signature, key ID" not in checked.stdout or " OK" not in checked.stdout \
                or rpm_digests(rpm) != rpm_digests(unsigned):
            problems.append(f"{rpm} is not signed by the key, or its header or payload changed:\n{checked.stdout}")
    print(f"{len(rpms)} RPMs carry a signature that rpm accepts with the key imported")
    if not rpms:
        problems.append("the release holds no RPM")

    # What a changed byte does: sha256sum -c fails on it, and so does the
    # signature of SHA256SUMS or of the source.
    with tempfile.TemporaryDirectory() as scratch:
        for name in names:
            tampered = os.path.join(scratch, "release")
            os.makedirs(tampered, exist_ok=True)
            shutil.copy(sums, tampered)
            flipped(os.path.join(release, name), tampered)
            done = run(["sha256sum", "-c", "--quiet", "--ignore-missing", "SHA256SUMS"], check=False, cwd=tampered)
            if done.returncode == 0:
                problems.append(f"sha256sum -c accepts {name} with a byte changed")
            shutil.rmtree(tampered)
        for path in [sums] + tarballs:
            copy = flipped(path, scratch)
            if run(["gpgv", "--keyring", keyring, path + ".asc", copy], check=False).returncode == 0:
                problems.append(f"gpgv accepts {os.path.basename(path)} with a byte changed")
    print(f"a byte changed in any of the {len(names)} files fails sha256sum -c; "
          "one in SHA256SUMS or the source fails its signature")
    fail_if(problems)


if __name__ == "__main__":
    main()
