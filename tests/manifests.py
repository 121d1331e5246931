"""Checks the release's manifests for winget and Scoop on their own, as their clients read them.

    manifests.py --record RECORD RELEASE

No client of either runs here, so the test reads each manifest as they
would and checks it against the release's files and what it writes down
itself: winget's multi-file manifest (version 1.12.0, the one winget-pkgs
takes) and Scoop's manifest. V and DOWNLOADS, the version and where its
files are downloaded from, are the build's record's.

- Each YAML file parses (python3-yaml, with dates read as text, as
  winget reads them) and is valid against winget's own JSON schema of
  its kind, version 1.12.0 (tests/data/winget, python3-jsonschema); the
  JSON parses.
- The fields each requires are there, and filled.
- Every URL is DOWNLOADS/V/<file> of a file of the release, and every
  hash that file's SHA-256: in upper case for winget, as winget hash
  writes it.
- Each MSI's ProductCode, UpgradeCode (both on the installer and in its
  AppsAndFeaturesEntries), version and manufacturer, and its architecture
  (its summary's template), are what msiinfo reads from it.
- Each nested installer's path, and Scoop's bin in its extract_dir, is a
  file of its zip, and a program for the manifest's architecture (a PE32+
  image for x86-64 in the 64-bit entries, a PE32 one for Intel 80386 in
  the 32-bit ones).
- Each license field names what the Windows programs carry, in its
  format's words (tests/licenses.py): an SPDX expression for winget,
  Scoop's comma-separated list.
- Scoop's checkver takes the newest version from a page that lists the
  zips in any order: its regex finds every version of the 64-bit zip's
  name, and its script sorts them as versions and takes the last. (No
  PowerShell runs here: the script is checked by its words.)
- Scoop's autoupdate makes the current version's URLs again, and reads
  each hash from the release's SHA256SUMS, which holds them.
"""

import json
import os
import re
import sys
import zipfile

import licenses
from pe import Image, NotPE
from support import command_line, fail, run, sha256, skip

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST_VERSION = "1.12.0"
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
# The PE machine of a program, by winget's and Scoop's names of its architecture.
PE_MACHINES = {"x86": 0x14C, "x64": 0x8664, "32bit": 0x14C, "64bit": 0x8664}


def pe_machine(data):
    """The machine field of a PE image's file header, or None."""
    try:
        return Image(data).machine
    except NotPE:
        return None


def schema_validator(kind):
    """A validator of winget's schema of the kind (Debian's python3-jsonschema)."""
    import jsonschema
    with open(os.path.join(HERE, "data", "winget", f"manifest.{kind}.{MANIFEST_VERSION}.json")) as f:
        return jsonschema.Draft7Validator(json.load(f))


def yaml_loader():
    """A safe YAML loader that reads dates as text, as winget does (Debian's python3-yaml)."""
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


def program_in_zip(path, member, architecture, where):
    """The member of the zip, which must be a program for the architecture."""
    with zipfile.ZipFile(path) as archive:
        if member not in archive.namelist():
            fail(f"{where}: {os.path.basename(path)} holds no {member}")
        machine = pe_machine(archive.read(member))
    if machine != PE_MACHINES[architecture]:
        fail(f"{where}: {member} in {os.path.basename(path)} is a program for the machine {machine!r}, "
             f"not {architecture}'s ({PE_MACHINES[architecture]:#x})")


def check_winget(args, load):
    documents = {}
    for name, (kind, required) in WINGET.items():
        path = os.path.join(args.release, name)
        if not os.path.exists(path):
            fail(f"the release holds no {name}")
        with open(path, encoding="utf-8") as f:
            document = load(f.read())
        errors = sorted(schema_validator(kind).iter_errors(document), key=lambda error: list(error.path))
        if errors:
            fail(f"{name} is not valid against winget's {kind} schema {MANIFEST_VERSION}: "
                 + "; ".join(f"{'/'.join(map(str, e.path)) or '(top)'}: {e.message}" for e in errors[:5]))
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
    if documents["defaultLocale"]["License"] != licenses.expression(licenses.WINDOWS):
        fail(f"License is {documents['defaultLocale']['License']!r}, not "
             f"{licenses.expression(licenses.WINDOWS)!r}: what the Windows programs carry")
    kinds = set()
    for number, installer in enumerate(documents["installer"]["Installers"], 1):
        where = f"installer {number}"
        filled(installer, INSTALLER_REQUIRES, where)
        path = release_file(installer["InstallerUrl"], args, where)
        if installer["InstallerSha256"] != sha256(path).upper():
            fail(f"{where}: InstallerSha256 is not the SHA-256 of {os.path.basename(path)}, in upper case")
        kind = installer["InstallerType"]
        if kind == "msi":
            properties, template = msi_facts(path)
            entries = installer.get("AppsAndFeaturesEntries") or [{}]
            facts = {"Scope": (installer.get("Scope"), "machine"),
                     "ProductCode": (installer.get("ProductCode"), properties.get("ProductCode")),
                     "AppsAndFeaturesEntries' ProductCode": (entries[0].get("ProductCode"),
                                                             properties.get("ProductCode")),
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
            program_in_zip(path, member, installer["Architecture"], where)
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
        program_in_zip(zip_path, f"{entry['extract_dir']}/{manifest['bin']}", bits, f"{SCOOP}'s {bits}")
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
    if manifest["license"] != ",".join(licenses.WINDOWS):
        fail(f"{SCOOP}'s license is {manifest['license']!r}, not {','.join(licenses.WINDOWS)!r}: what its programs carry")
    check_checkver(manifest["checkver"], args)
    print(f"the Scoop manifest of multiply {args.version} is whole, and true of the release")


def check_checkver(checkver, args):
    """checkver, on a page that lists the 64-bit zips of three versions,
    the newest neither first nor last, and the 32-bit ones: the newest."""
    names = [f"multiply-{version}-{kind}.zip" for version in ("1.9.2", "1.10.0", "1.2.0") for kind in ("win32", "win64")]
    page = "\n".join(f'<a href="{args.downloads}/{name.split("-")[1]}/{name}">{name}</a>' for name in names)
    script = checkver.get("script") or []
    if isinstance(script, str):
        script = [script]
    patterns = [match.group(1) for line in script for match in re.finditer(r"\[regex\]::Matches\(\$page, '([^']*)'\)", line)]
    if checkver.get("url") != args.homepage or len(patterns) != 1:
        fail(f"{SCOOP}'s checkver does not read the homepage and match one pattern over the whole page: {checkver}")
    found = list(dict.fromkeys(match.group(1) for match in re.finditer(patterns[0], page)))
    if found != ["1.9.2", "1.10.0", "1.2.0"] or not re.fullmatch(patterns[0], f"multiply-{args.version}-win64.zip"):
        fail(f"{SCOOP}'s checkver pattern {patterns[0]!r} finds {found} on a page of the 64-bit zips of 1.9.2, 1.10.0 "
             f"and 1.2.0, or does not match this version's")
    words = " ".join(script)
    if "[version]" not in words or "Sort-Object" not in words or "Select-Object -Last 1" not in words \
            or not re.fullmatch(checkver.get("regex", ""), "1.10.0"):
        fail(f"{SCOOP}'s checkver script does not sort what it finds as versions and take the last: {script}")
    print(f"ok  checkver: of {', '.join(found)}, listed in that order, it takes the newest, 1.10.0")


def main():
    args = command_line(__doc__, "--record", "release")
    with open(args.record) as f:
        project = json.load(f)["project"]
    args.version, args.downloads, args.homepage = project["version"], project["downloads"], project["homepage"]
    try:
        load = yaml_loader()
        schema_validator("version")
    except ImportError as error:
        skip(f"python3-yaml or python3-jsonschema is not installed for {sys.executable} ({error})")
    check_winget(args, load)
    check_scoop(args)


if __name__ == "__main__":
    main()
