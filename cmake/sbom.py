"""Writes the release's bill of materials, in CycloneDX 1.6 JSON.

    python3 sbom.py --version V --epoch SECONDS --commit ID --out FILE
                    RELEASE ARTEFACT[=BUILD]...

One component for each artefact of the release directory, with its SHA-256;
for each one made from a build, the program inside it (the build's own
program, which the package holds byte for byte), with the components
linked into it and those it needs at run time, as the build's
third-party.json lists them, each with the purl of its Debian source
package. Nothing in it comes from the clock or from chance: its time is
SOURCE_DATE_EPOCH, and its serial number is derived from the commit and
that time. The release command runs this (release.cmake).
"""

import argparse
import datetime
import hashlib
import json
import os
import urllib.parse
import uuid


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def purl(component):
    """The purl of a component's Debian source package, at its version where
    it has one (a library the program needs of the system has none)."""
    if "source_version" not in component:
        return f"pkg:deb/debian/{component['source']}?arch=source"
    version = urllib.parse.quote(component["source_version"], safe="")
    return f"pkg:deb/debian/{component['source']}@{version}?arch=source"


def program(artefact, build, version, dependencies):
    """The program in an artefact, with what is linked into it."""
    name = "multiply.exe" if os.path.exists(os.path.join(build, "multiply.exe")) else "multiply"
    ref = f"{artefact}/{name}"
    with open(os.path.join(build, "third-party.json")) as f:
        parts = json.load(f)
    inside, needed = [], []
    for part in parts:
        description = part["name"] + (f", from Debian's {part['packages']}" if "packages" in part else "")
        entry = {"type": "library", "bom-ref": f"{ref}#{part['id']}", "name": part.get("source", part["id"]),
                 "description": description, "licenses": [{"expression": part["license"]}]}
        if "source" in part:
            entry["purl"] = purl(part)
        if "source_version" in part:
            entry["version"] = part["source_version"]
        if part["linkage"] == "static":
            inside.append(entry)
        else:
            entry["scope"] = "required"
            entry["description"] += f", linked dynamically: version {part['needs']} or newer"
            needed.append(entry)
    dependencies.append({"ref": ref, "dependsOn": [entry["bom-ref"] for entry in needed]})
    return {"type": "application", "bom-ref": ref, "name": name, "version": version,
            "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(build, name))}],
            "components": inside + needed}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("release")
    parser.add_argument("artefacts", nargs="+", help="NAME, or NAME=BUILD for one made from a build")
    args = parser.parse_args()

    components, dependencies = [], []
    for artefact in sorted(args.artefacts):
        name, _, build = artefact.partition("=")
        component = {"type": "file", "bom-ref": name, "name": name, "version": args.version,
                     "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(args.release, name))}]}
        if build:
            component["components"] = [program(name, build, args.version, dependencies)]
        components.append(component)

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
