"""Checks the release's Authenticode signatures as Windows and a user would, against the CA that signed them.

    authenticode.py --ca CA RELEASE

RELEASE was made with a throwaway certificate of the throwaway CA at CA
(the reproducible test makes both). For each Windows platform's zip and
MSI:

- osslsigncode verify, against CA, accepts the zip's multiply.exe and the
  MSI, and the MSI's multiply.exe is the zip's, byte for byte (signed
  once, before either was made);
- with one byte of each changed (in the program's code; in the MSI's
  ProductCode, where its string pool holds it), osslsigncode verify
  refuses it;
- each detached signature of the release (*.p7s) is what
  osslsigncode extract-signature takes from the file it is of;
- under Wine (its prefix from the suite's WINEPREFIX), the signed program
  answers the whole case table, and the signed MSI installs, puts its
  folder on PATH, where multiply answers, and uninstalls, leaving its
  folder and PATH as they were.

Wine checks an exe's digest but not its chain, and an MSI's not at all,
so the verdict on a signature is osslsigncode's.
"""

import os
import re
import tempfile
import zipfile

import cases
from packages import Wine, answers
from support import Runner, command_line, fail, run

WINDOWS = ("win32", "win64")


def verify(path, ca):
    done = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path], "osslsigncode verify", check=False, merge=True)
    return done.returncode == 0 and "Succeeded" in done.stdout, done.stdout


def changed(path, at, into):
    """A copy of the file at path with the byte at at changed."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[at] ^= 0x01
    copy = os.path.join(into, "changed-" + os.path.basename(path))
    with open(copy, "wb") as f:
        f.write(data)
    return copy


def code_offset(data):
    """Where the program's code starts in the file: its first section's raw data."""
    header = int.from_bytes(data[0x3C:0x40], "little")
    sections = header + 24 + int.from_bytes(data[header + 20:header + 22], "little")
    return int.from_bytes(data[sections + 20:sections + 24], "little") + 16


def same_signature(path, signature, scratch):
    extracted = os.path.join(scratch, os.path.basename(signature) + ".extracted")
    run(["osslsigncode", "extract-signature", "-in", path, "-out", extracted], "osslsigncode extract-signature")
    with open(extracted, "rb") as a, open(signature, "rb") as b:
        return a.read() == b.read()


def main():
    args = command_line(__doc__, "--ca", "release")
    problems = []
    wine = Wine("wine")
    with tempfile.TemporaryDirectory() as scratch:
        for kind in WINDOWS:
            zip_path = next((os.path.join(args.release, name) for name in sorted(os.listdir(args.release))
                             if name.endswith(f"-{kind}.zip")), None)
            if not zip_path:
                fail(f"the release holds no {kind} zip")
            base = os.path.basename(zip_path).removesuffix(".zip")
            msi = os.path.join(args.release, base + ".msi")
            with zipfile.ZipFile(zip_path) as archive:
                archive.extract(f"{base}/multiply.exe", os.path.join(scratch, kind))
            program = os.path.join(scratch, kind, base, "multiply.exe")
            with open(program, "rb") as f:
                data = f.read()
            for what, path, at in ((f"{base}.zip's multiply.exe", program, code_offset(data)),
                                   (f"{base}.msi", msi, None)):
                good, said = verify(path, args.ca)
                if not good:
                    problems.append(f"osslsigncode verify does not accept {what}:\n{said[-1500:]}")
                    continue
                if at is None:
                    with open(msi, "rb") as f:
                        code = re.search(rb"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}", f.read())
                    at = code.start() + 1
                bad, said = verify(changed(path, at, scratch), args.ca)
                if bad:
                    problems.append(f"osslsigncode verify accepts {what} with its byte {at} changed")
                signature = os.path.join(args.release, f"{base}.{'msi' if path == msi else 'exe'}.p7s")
                if not os.path.exists(signature) or not same_signature(path, signature, scratch):
                    problems.append(f"{os.path.basename(signature)} is not the detached signature of {what}")
                print(f"ok  {what}: verified against the CA; with byte {at} changed, refused; "
                      f"its detached signature is {os.path.basename(signature)}")
            failed, count = cases.run_table(Runner(["wine", program]), jobs=4)
            if failed or not count:
                problems.append(f"under Wine, the signed {base} program failed {failed} of {count} cases")
            print(f"ok  under Wine, the signed {kind} program answers the {count} cases of the table")
            before = wine.path()
            wine.msiexec("/i", msi, until=lambda: len(wine.path()) > len(before), what=f"installing {base}.msi")
            added = [entry for entry in wine.path() if entry not in before]
            installed = os.path.join(wine.unix_path(added[0]), "multiply.exe")
            with open(installed, "rb") as f:
                if f.read() != data:
                    problems.append(f"{base}.msi installs a multiply.exe that is not its zip's signed one")
            answers(["wine", "start", "/b", "/wait", "multiply"])
            wine.msiexec("/x", msi, until=lambda: wine.path() == before and not os.path.exists(installed),
                         what=f"uninstalling {base}.msi")
            print(f"ok  under Wine, the signed {base}.msi installs its signed program on PATH, and uninstalls")
    wine.runner.report()
    if problems:
        fail("\n  ".join(["the release's Authenticode signatures do not hold:"] + problems))
    print("every Windows program and installer of the release is signed, and its signature holds")


if __name__ == "__main__":
    main()
