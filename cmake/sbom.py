"""Writes the release's bill of materials, in CycloneDX 1.6 JSON.

    python3 sbom.py --version V --epoch SECONDS --commit ID --out FILE
                    [--package NAME PROGRAM COMPONENTS]... RELEASE

One component for each file of the release directory, with its SHA-256;
for each package (--package: its file name, the build's program that it
holds byte for byte, and that program's components as cmake/notices.py
wrote them) the program inside it, with the components linked into it and
those it needs at run time, each with the purl of its Debian source
package, and where the release holds a component's source, that file with
its hash. Nothing in it comes from the clock or from chance: its time is
SOURCE_DATE_EPOCH, and its serial number is derived from the commit and
that time. The release command runs this (release.cmake).
"""

import argparse
import datetime
import hashlib
import json
import os
import sys
import uuid


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def program(artefact, path, components_path, version, dependencies, release):
    """The program in a package, with what is linked into it and what it
    needs; a component's source that is a file of the release gets that
    file's hash."""
    name = "multiply.exe" if path.endswith(".exe") else "multiply"  # as the package installs it
    ref = f"{artefact}/{name}"
    with open(components_path) as f:
        parts = json.load(f)
    for part in parts:
        part["bom-ref"] = f"{ref}#{part['bom-ref']}"
        for reference in part.get("externalReferences", []):
            source = os.path.join(release, reference["url"])
            if not os.path.exists(source):
                sys.exit(f"sbom.py: {reference['url']}, the source of {part['name']} in {artefact}, "
                         f"is not in {release}")
            reference["hashes"] = [{"alg": "SHA-256", "content": sha256(source)}]
    needed = [part["bom-ref"] for part in parts if part.get("scope") == "required"]
    dependencies.append({"ref": ref, "dependsOn": needed})
    return {"type": "application", "bom-ref": ref, "name": name, "version": version,
            "hashes": [{"alg": "SHA-256", "content": sha256(path)}], "components": parts}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--package", nargs=3, action="append", default=[], metavar=("NAME", "PROGRAM", "COMPONENTS"))
    parser.add_argument("release")
    args = parser.parse_args()
    packages = {name: (path, components) for name, path, components in args.package}

    components, dependencies = [], []
    for name in sorted(os.listdir(args.release)):
        if name in (os.path.basename(args.out), "SHA256SUMS"):
            continue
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
                          "version": args.version, "licenses": [{"license": {"id": "MIT"}}]},
        },
        "components": components,
        "dependencies": dependencies,
    }
    with open(args.out, "w") as f:
        json.dump(bom, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
