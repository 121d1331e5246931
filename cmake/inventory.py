"""Writes the release's inventory: its bill of materials, in CycloneDX 1.6 JSON, and SHA256SUMS.

    python3 inventory.py --version V --epoch SECONDS --commit ID --out FILE [--lock LOCK]
                    --homepage URL --issues URL [--package NAME PROGRAM COMPONENTS LICENSE]... RELEASE
    python3 inventory.py --rehash --out FILE RELEASE

The project, with its homepage and where to report a fault; one component
for each file of the release directory, with its SHA-256;
for each package (--package: its file name, the build's program that it
holds byte for byte, that program's components and its license as
cmake/notices.py wrote them) the program inside it, with its license
(multiply's and that of each component inside it), the components
linked into it and
those it needs at run time, each with the purl of its Debian source
package, and where the release holds a component's source, that file with
its hash; and, as its formulation, what the release was built from:
every package that LOCK (by default the tree's, cmake/platforms.py) pins, the
sysroots' and the compilers', with its version, architecture and the
SHA-256 of its .deb. Nothing in it comes from the clock or from chance: its time is
SOURCE_DATE_EPOCH, and its serial number is derived from the commit and
that time. Then RELEASE/SHA256SUMS, in the form sha256sum -c reads,
over every file of the release but itself and the signatures (.asc).

With --rehash, once files of the release have changed (cmake/sign.cmake
signs the RPMs), the bill of materials FILE gets their new hashes and the
next version number, and SHA256SUMS is written again. The release command
runs this (release.cmake).
"""

import argparse
import datetime
import json
import os
import sys
import urllib.parse
import uuid

import notices
import platforms
from platforms import sha256

# multiply's own license, as cmake/components.toml declares it.
OWN_LICENSE = notices.own_license(os.path.join(os.path.dirname(os.path.abspath(__file__)), "components.toml"))[0]


def program(artefact, path, components_path, license_path, version, dependencies, release):
    """The program in a package, with what is linked into it and what it
    needs; a component's source that is a file of the release gets that
    file's hash."""
    name = "multiply.exe" if path.endswith(".exe") else "multiply"  # as the package installs it
    ref = f"{artefact}/{name}"
    with open(components_path) as f:
        parts = json.load(f)
    with open(license_path) as f:
        license_expression = f.read().strip()
    for part in parts:
        part["bom-ref"] = f"{ref}#{part['bom-ref']}"
        for reference in part.get("externalReferences", []):
            source = os.path.join(release, reference["url"])
            if not os.path.exists(source):
                sys.exit(f"inventory.py: {reference['url']}, the source of {part['name']} in {artefact}, "
                         f"is not in {release}")
            reference["hashes"] = [{"alg": "SHA-256", "content": sha256(source)}]
    needed = [part["bom-ref"] for part in parts if part.get("scope") == "required"]
    dependencies.append({"ref": ref, "dependsOn": needed})
    return {"type": "application", "bom-ref": ref, "name": name, "version": version,
            "licenses": [{"expression": license_expression}],
            "hashes": [{"alg": "SHA-256", "content": sha256(path)}], "components": parts}


def formulation(lock_path):
    """What the release was built from, as the lock pins it."""
    with open(lock_path) as f:
        lock = json.load(f)
    parts = []
    for entry in lock["sysroots"] + lock["compilers"] + lock.get("tools", []):
        name, arch, version = entry["name"], entry["architecture"], entry["version"]
        roots = entry.get("sysroots", [])
        if roots and all("-" in root for root in roots):  # a static linker's tree, named by its package
            role = f"a package of the tree of the linker that links a static program ({', '.join(roots)})"
        elif roots:
            role = f"a package of the sysroots the programs are built against ({', '.join(roots)})"
        elif entry in lock.get("tools", []):
            role = "a tool whose version decides the release's bytes: it signs the Windows programs and installers"
        else:
            role = "a compiler package whose runtime libraries the programs carry"
        parts.append({"type": "library", "bom-ref": f"built-from:{name}:{arch}:{version}", "name": name,
                      "version": version,
                      "purl": f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='')}?arch={arch}"
                              f"&distro={entry['suite']}",
                      "hashes": [{"alg": "SHA-256", "content": entry["sha256"]}], "description": role})
    return [{"bom-ref": "built-from", "components": parts}]


def inventoried(release, bom_path):
    """The files of the release the bill of materials names: all but
    itself, SHA256SUMS and the signatures."""
    return [name for name in sorted(os.listdir(release))
            if name not in (os.path.basename(bom_path), "SHA256SUMS") and not name.endswith(".asc")]


def write_sums(release):
    with open(os.path.join(release, "SHA256SUMS"), "w") as f:
        for name in sorted(os.listdir(release)):
            if name != "SHA256SUMS" and not name.endswith(".asc"):
                f.write(f"{sha256(os.path.join(release, name))}  {name}\n")


def write_bom(path, bom):
    with open(path, "w") as f:
        json.dump(bom, f, indent=2, sort_keys=True)
        f.write("\n")


def rehash(release, bom_path):
    with open(bom_path) as f:
        bom = json.load(f)
    for component in bom["components"]:
        component["hashes"] = [{"alg": "SHA-256", "content": sha256(os.path.join(release, component["name"]))}]
    bom["version"] += 1
    write_bom(bom_path, bom)
    write_sums(release)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rehash", action="store_true", help="the files have changed: hash them again")
    parser.add_argument("--version")
    parser.add_argument("--epoch", type=int)
    parser.add_argument("--commit")
    parser.add_argument("--out", required=True)
    parser.add_argument("--lock", default=platforms.lock(), help="the lock of what the release is built from")
    parser.add_argument("--homepage", help="the project's homepage")
    parser.add_argument("--issues", help="where faults are reported")
    parser.add_argument("--package", nargs=4, action="append", default=[],
                        metavar=("NAME", "PROGRAM", "COMPONENTS", "LICENSE"))
    parser.add_argument("release")
    args = parser.parse_args()
    if args.rehash:
        return rehash(args.release, args.out)
    if None in (args.version, args.epoch, args.commit, args.homepage, args.issues):
        parser.error("--version, --epoch, --commit, --homepage and --issues describe the release")
    packages = {name: (path, components, license_path) for name, path, components, license_path in args.package}

    components, dependencies = [], []
    for name in inventoried(args.release, args.out):
        component = {"type": "file", "bom-ref": name, "name": name, "version": args.version,
                     "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(args.release, name))}]}
        if name in packages:
            component["components"] = [program(name, *packages.pop(name), args.version, dependencies,
                                               args.release)]
        components.append(component)
    if packages:
        parser.error(f"{', '.join(packages)} not in {args.release}")

    time = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, f'multiply {args.version} {args.commit} {args.epoch}')}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "bom-ref": "multiply", "name": "multiply",
                          "version": args.version, "licenses": [{"license": {"id": OWN_LICENSE}}],
                          "externalReferences": [{"type": "website", "url": args.homepage},
                                                 {"type": "issue-tracker", "url": args.issues}]},
        },
        "components": components,
        "dependencies": dependencies,
        "formulation": formulation(args.lock),
    }
    write_bom(args.out, bom)
    write_sums(args.release)


if __name__ == "__main__":
    main()
