"""Validates the release's bill of materials and checks it against the files.

    bill_of_materials.py --version V --work DIR SOURCE RELEASE

The CycloneDX JSON document in RELEASE, multiply-V.cdx.json, must pass
the JSON validator of the CycloneDX project's own library
(@cyclonedx/cyclonedx-library, with its ajv peers, installed from npm into
DIR), in its strict form for version 1.6; it must give the project's
homepage and where to report a fault; it must name every other file
of the release with that file's SHA-256, and for every package the program
inside, with the GCC runtime and the C runtime of its platform (Debian's
GNU C Library, or mingw-w64's) among its components, each with the purl of
its Debian source package; the programs of the tarballs carry the C
library, and name its source, a file of the release, with its hash, and
so do those of the RPMs. Its formulation must name every package the lock
of SOURCE, the tree the release was made from, pins, with its hash and its suite
(the purl's distro), and each hash must be the one that suite of the
archive gives for that package (cmake/toolchains/sysroot.py archive, which
reads each suite as apt does), where the suite still holds that version:
one it no longer holds is counted, and its hash checked against the lock's
alone.
"""

import json
import os
import subprocess
import sys
import urllib.parse

import licenses
from support import command_line, fail, platforms, run, sha256

PACKAGES = ["@cyclonedx/cyclonedx-library@10.5.1", "ajv@8", "ajv-formats@3", "ajv-formats-draft2019@1"]
VALIDATE = """
const { Validation } = require('@cyclonedx/cyclonedx-library');
const text = require('fs').readFileSync(process.argv[1], 'utf8');
new Validation.JsonStrictValidator('1.6').validate(text).then(
  (error) => { if (error === null) { console.log('valid CycloneDX 1.6'); } else {
    console.log(JSON.stringify(error, null, 2)); process.exit(1); } },
  (error) => { console.error(String(error)); process.exit(2); });
"""


def check_package(name, component, listed, release):
    """The problems of a package's entry: it holds one program, with the
    GCC runtime and the C runtime of its platform (mingw-w64's, or Debian's
    glibc, never a cross compiler's own copy) among its components, each
    with the purl of its Debian source package, and its license, what it
    carries (tests/licenses.py); a C library linked in
    statically names its source, a file of the release, by hash."""
    programs = component.get("components", [])
    parts = [part for program in programs for part in program.get("components", [])]
    sources = sorted({part.get("purl", "").split("@")[0] for part in parts})
    print(f"{name}: {', '.join(program['name'] for program in programs)} with "
          + ", ".join(f"{part['name']} {part.get('version', '(needed)')}" for part in parts))
    windows = name.endswith((".zip", ".msi"))
    runtime = "pkg:deb/debian/mingw-w64" if windows else "pkg:deb/debian/glibc"
    problems = []
    wanted = [{"expression": licenses.expression(licenses.WINDOWS if windows else licenses.LINUX)}]
    if any(program.get("licenses") != wanted for program in programs):
        problems.append(f"{name}: its program's licenses are {[p.get('licenses') for p in programs]}, not {wanted}")
    if len(programs) != 1 or not any(source.startswith("pkg:deb/debian/gcc") for source in sources) \
            or runtime not in sources or "pkg:deb/debian/cross-toolchain-base" in sources:
        problems.append(f"{name}: the program, its GCC runtime or its C runtime ({runtime}) is not named, "
                        f"or the C library is a cross compiler's: {sources}")
    for part in parts:
        for reference in part.get("externalReferences", []):
            source = listed.get(reference["url"])
            hashes = [h["content"] for h in reference.get("hashes", [])]
            if source is None or hashes != [h["content"] for h in source["hashes"]] \
                    or part.get("version", "?") not in reference["url"]:
                problems.append(f"{name}: {part['name']} names its source {reference['url']}, which the release "
                                f"does not hold with that hash, or not at version {part.get('version')}")
            else:
                print(f"  {part['name']} {part['version']}: its source is {reference['url']}, "
                      f"{os.path.getsize(os.path.join(release, reference['url'])):,} bytes")
    static = name.startswith("multiply-") and name.endswith((".tar.gz", ".rpm"))
    if static and not any(part["name"] == "glibc" and part.get("externalReferences") for part in parts):
        problems.append(f"{name}: its program carries the C library, whose source it does not name")
    return problems


def check_formulation(bom, source):
    """The problems of what the bill of materials says the release was
    built from: the lock's packages, each with its suite's hash (as
    cmake/toolchains/sysroot.py archive reads each suite)."""
    with open(platforms.lock(source)) as f:
        lock = json.load(f)
    listed = {}
    for formula in bom.get("formulation", []):
        for part in formula.get("components", []):
            qualifiers = dict(urllib.parse.parse_qsl(part["purl"].split("?", 1)[1]))
            listed[(part["name"], qualifiers["arch"], part["version"], qualifiers.get("distro"))] = \
                part["hashes"][0]["content"]
    locked = {(entry["name"], entry["architecture"], entry["version"], entry["suite"]): entry["sha256"]
              for entry in lock["sysroots"] + lock["compilers"] + lock.get("tools", [])}
    problems = [f"its formulation lacks {name}:{arch} {version} ({suite}) with the lock's hash"
                for (name, arch, version, suite), digest in locked.items()
                if listed.get((name, arch, version, suite)) != digest]
    held = json.loads(run([sys.executable, os.path.join(source, "cmake", "toolchains", "sysroot.py"), "archive"],
                          "sysroot.py archive").stdout)
    gone = 0
    for (name, arch, version, suite), digest in listed.items():
        given = held.get(suite, {}).get(name if arch == "all" else f"{name}:{arch}", {})
        if version not in given:
            gone += 1
        elif given[version] != digest:
            problems.append(f"its formulation names {name}:{arch} {version} ({suite}) with a hash {suite} does not "
                            "give it")
    print(f"its formulation names the {len(listed)} packages the release was built from, with their suites' hashes "
          f"({gone} of them versions their suite no longer holds, checked against the lock alone)")
    return problems


def main():
    args = command_line(__doc__, "--version", "--work", "source", "release")
    document = os.path.join(args.release, f"multiply-{args.version}.cdx.json")
    if not os.path.exists(document):
        fail(f"{args.release} holds no {os.path.basename(document)}")

    os.makedirs(args.work, exist_ok=True)
    installed = subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix", args.work,
                                *PACKAGES], capture_output=True, text=True)
    if installed.returncode != 0:
        fail(f"npm install failed:\n{installed.stdout}{installed.stderr}")
    validated = subprocess.run(["node", "-e", VALIDATE, document], capture_output=True, text=True,
                               env=dict(os.environ, NODE_PATH=os.path.join(args.work, "node_modules")))
    print(validated.stdout + validated.stderr, end="")
    if validated.returncode != 0:
        fail(f"{document} is not valid CycloneDX 1.6")

    with open(document) as f:
        bom = json.load(f)
    problems = []
    listed = {component["name"]: component for component in bom["components"]}
    files = sorted(name for name in os.listdir(args.release) if name not in ("SHA256SUMS", os.path.basename(document)))
    if sorted(listed) != files:
        problems.append(f"it names {sorted(listed)}, the release holds {files}")
    for name in files:
        if name not in listed:
            continue
        digest = sha256(os.path.join(args.release, name))
        hashes = [h["content"] for h in listed[name].get("hashes", []) if h["alg"] == "SHA-256"]
        if hashes != [digest]:
            problems.append(f"{name}: SHA-256 {hashes}, the file's is {digest}")
        # A package holds a program; a detached signature (.p7s) does not.
        if name.endswith((".deb", ".zip")) or name.startswith(f"multiply-{args.version}-") \
                and not name.endswith(".p7s"):
            problems += check_package(name, listed[name], listed, args.release)
    references = {reference["type"]: reference["url"]
                  for reference in bom["metadata"]["component"].get("externalReferences", [])}
    if not all(references.get(kind, "").startswith("https://") for kind in ("website", "issue-tracker")):
        problems.append(f"it does not give the project's homepage and where to report a fault: {references}")
    problems += check_formulation(bom, args.source)
    if problems:
        fail("\n  ".join([document] + problems))
    print(f"{os.path.basename(document)} names the {len(files)} files of the release, with their hashes")


if __name__ == "__main__":
    main()
