"""Checks the release's manifests for winget and Scoop on their own, as their clients read them.

    channels.py --version V --downloads URL RELEASE

No client of either runs here, so the test reads each manifest as they
would and checks it against the release's files and what it writes down
itself: winget's multi-file manifest (schema 1.28.0, as winget-pkgs
accepts it; the required fields below are that schema's) and Scoop's
manifest.

- Each YAML file parses (python3-yaml, with dates read as text, as
  winget reads them), and the JSON parses.
- The fields each requires are there, and filled.
- Every URL is DOWNLOADS/V/<file> of a file of the release, and every
  hash that file's SHA-256.
- Each MSI's ProductCode, UpgradeCode, version and manufacturer, and its
  architecture (its summary's template), are what msiinfo reads from it.
- Each nested installer's path, and Scoop's bin in its extract_dir, is a
  file of its zip.
- Scoop's autoupdate makes the current version's URLs again, and reads
  each hash from the release's SHA256SUMS, which holds them.
"""

import argparse
import json
import os
import re
import sys
import zipfile

from support import fail, run, sha256, skip

MANIFEST_VERSION = "1.28.0"
IDENTIFIER = "multiply.multiply"
# Each winget file, and the fields its schema requires.
WINGET = {
    f"{IDENTIFIER}.yaml": ("version", ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                                       "ManifestVersion"]),
    f"{IDENTIFIER}.locale.en-US.yaml": ("defaultLocale", ["PackageIdentifier", "PackageVersion", "PackageLocale",
                                                          "Publisher", "PackageName", "License", "ShortDescription",
                                                          "ManifestType", "ManifestVersion"]),
    f"{IDENTIFIER}.installer.yaml": ("installer", ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                                                   "ManifestVersion"]),
}
INSTALLER_REQUIRES = ["Architecture", "InstallerUrl", "InstallerSha256", "InstallerType"]
SCOOP = "multiply.json"
SCOOP_REQUIRES = ["version", "homepage", "license", "description", "architecture", "bin", "checkver", "autoupdate"]
# The MSI summary's template, by winget's name of its architecture.
MSI_TEMPLATES = {"x86": "Intel;1033", "x64": "x64;1033"}


def yaml_loader():
    """A safe YAML loader that reads dates as text, as winget does: of
    Debian's python3-yaml, where this Python has none of its own."""
    try:
        import yaml
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import yaml

    class Loader(yaml.SafeLoader):
        pass

    Loader.yaml_implicit_resolvers = {
        key: [(tag, pattern) for tag, pattern in resolvers if tag != "tag:yaml.org,2002:timestamp"]
        for key, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()}
    return lambda text: yaml.load(text, Loader=Loader)


def filled(document, fields, where):
    missing = [field for field in fields if document.get(field) in (None, "", [], {})]
    if missing:
        fail(f"{where} lacks {', '.join(missing)}, which it requires")


def release_file(url, args, where):
    """The release's file that url names, which must be at DOWNLOADS/V/."""
    prefix = f"{args.downloads}/{args.version}/"
    if not url.startswith(prefix) or "/" in url[len(prefix):]:
        fail(f"{where}: {url} is not under {prefix}, where the release's files are")
    path = os.path.join(args.release, url[len(prefix):])
    if not os.path.isfile(path):
        fail(f"{where}: {url} names {os.path.basename(path)}, which the release does not hold")
    return path


def msi_facts(path):
    table = run(["msiinfo", "export", path, "Property"]).stdout
    properties = dict(line.split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)
    summary = run(["msiinfo", "suminfo", path]).stdout
    template = re.search(r"^Template: (.*)$", summary, re.MULTILINE)
    return properties, template.group(1).strip() if template else None


def in_zip(path, member):
    with zipfile.ZipFile(path) as archive:
        return member in archive.namelist()


def check_winget(args, load):
    documents = {}
    for name, (kind, required) in WINGET.items():
        path = os.path.join(args.release, name)
        if not os.path.exists(path):
            fail(f"the release holds no {name}")
        with open(path, encoding="utf-8") as f:
            document = load(f.read())
        filled(document, required, name)
        if document["ManifestType"] != kind or document["ManifestVersion"] != MANIFEST_VERSION \
                or document["PackageIdentifier"] != IDENTIFIER or document["PackageVersion"] != args.version:
            fail(f"{name} is not the {kind} manifest {MANIFEST_VERSION} of {IDENTIFIER} {args.version}")
        documents[kind] = document
    if documents["version"]["DefaultLocale"] != documents["defaultLocale"]["PackageLocale"]:
        fail("the version manifest's DefaultLocale is not the default locale manifest's")
    release_date = documents["installer"].get("ReleaseDate")
    if not isinstance(release_date, str) or not re.fullmatch(r"\d{4}-\d{2}-\d{2}", release_date):
        fail(f"ReleaseDate is {release_date!r}, not a date written as text")
    publisher = documents["defaultLocale"]["Publisher"]
    kinds = set()
    for number, installer in enumerate(documents["installer"]["Installers"], 1):
        where = f"installer {number}"
        filled(installer, INSTALLER_REQUIRES, where)
        path = release_file(installer["InstallerUrl"], args, where)
        if installer["InstallerSha256"].lower() != sha256(path):
            fail(f"{where}: InstallerSha256 is not the SHA-256 of {os.path.basename(path)}")
        kind = installer["InstallerType"]
        if kind == "msi":
            properties, template = msi_facts(path)
            entries = installer.get("AppsAndFeaturesEntries") or [{}]
            facts = {"Scope": (installer.get("Scope"), "machine"),
                     "ProductCode": (installer.get("ProductCode"), properties.get("ProductCode")),
                     "UpgradeCode": (entries[0].get("UpgradeCode"), properties.get("UpgradeCode")),
                     "version": (args.version, properties.get("ProductVersion")),
                     "manufacturer": (publisher, properties.get("Manufacturer")),
                     "architecture": (MSI_TEMPLATES.get(installer["Architecture"]), template)}
            wrong = [f"{name} {said!r}, the MSI {has!r}" for name, (said, has) in facts.items() if not said or said != has]
            if wrong:
                fail(f"{where} ({os.path.basename(path)}): " + "; ".join(wrong))
        elif kind == "zip":
            nested = installer.get("NestedInstallerFiles") or []
            if installer.get("NestedInstallerType") != "portable" or len(nested) != 1 \
                    or nested[0].get("PortableCommandAlias") != "multiply":
                fail(f"{where}: not a portable installer nested in its zip, with the command alias multiply")
            member = nested[0]["RelativeFilePath"].replace("\\", "/")
            if not in_zip(path, member):
                fail(f"{where}: {os.path.basename(path)} holds no {member}")
        else:
            fail(f"{where}: InstallerType {kind}, not msi or zip")
        kinds.add((installer["Architecture"], kind))
        print(f"ok  {where}: {installer['Architecture']} {kind}, {os.path.basename(path)}")
    if kinds != {(arch, kind) for arch in MSI_TEMPLATES for kind in ("msi", "zip")}:
        fail(f"the installers are {sorted(kinds)}, not an MSI and a zip for each of x86 and x64")
    print(f"the winget manifest {MANIFEST_VERSION} of {IDENTIFIER} {args.version} is whole, and true of the release")


def check_scoop(args):
    path = os.path.join(args.release, SCOOP)
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    filled(manifest, SCOOP_REQUIRES, SCOOP)
    if manifest["version"] != args.version:
        fail(f"{SCOOP} is of version {manifest['version']}, not {args.version}")
    with open(os.path.join(args.release, "SHA256SUMS")) as f:
        sums = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f)
    update = manifest["autoupdate"]
    for bits in ("64bit", "32bit"):
        entry = manifest["architecture"].get(bits) or {}
        filled(entry, ["url", "hash", "extract_dir"], f"{SCOOP}'s {bits}")
        zip_path = release_file(entry["url"], args, f"{SCOOP}'s {bits}")
        name = os.path.basename(zip_path)
        if entry["hash"].lower() != sha256(zip_path):
            fail(f"{SCOOP}'s {bits}: the hash is not the SHA-256 of {name}")
        if not in_zip(zip_path, f"{entry['extract_dir']}/{manifest['bin']}"):
            fail(f"{SCOOP}'s {bits}: {name} holds no {entry['extract_dir']}/{manifest['bin']}")
        automatic = {key: value.replace("$version", args.version)
                     for key, value in update["architecture"][bits].items()}
        if automatic != {"url": entry["url"], "extract_dir": entry["extract_dir"]}:
            fail(f"{SCOOP}'s autoupdate makes {automatic} for {args.version}, not what the manifest has")
        # Scoop reads the hash from SHA256SUMS beside the file ($baseurl).
        hashes = update["hash"]["url"].replace("$baseurl", entry["url"].rsplit("/", 1)[0])
        if release_file(hashes, args, f"{SCOOP}'s autoupdate") != os.path.join(args.release, "SHA256SUMS") \
                or sums.get(name) != sha256(zip_path):
            fail(f"{SCOOP}'s autoupdate reads the hash of {name} from {hashes}, which does not give it")
        print(f"ok  {bits}: {name}, {entry['extract_dir']}/{manifest['bin']}, its hash in SHA256SUMS")
    if not re.search(manifest["checkver"]["regex"], f"multiply-{args.version}-win64.zip"):
        fail(f"{SCOOP}'s checkver finds no version in the name of this version's zip")
    print(f"the Scoop manifest of multiply {args.version} is whole, and true of the release")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--downloads", required=True, help="where releases are downloaded from: DOWNLOADS/V/<file>")
    parser.add_argument("release")
    args = parser.parse_args()
    try:
        load = yaml_loader()
    except ImportError:
        skip("python3-yaml is not installed")
    check_winget(args, load)
    check_scoop(args)


if __name__ == "__main__":
    main()
