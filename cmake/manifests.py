"""Writes a release's manifests for winget, Scoop and the AUR.

    manifests.py --record RECORD [--record RECORD]... --release DIR

The manifests of the release in DIR, by the records of its builds
(cmake/record.cmake), from the templates of cmake/distributions filled
with their facts (cmake/templates.py): each URL, file name and
architecture from the records, each hash from the release's files, each
MSI's ProductCode and UpgradeCode as msiinfo reads them, each license
from what the programs carry (the licenses their builds wrote). They are
written into DIR: the winget files and Scoop's by their own names, each
PKGBUILD and .SRCINFO as <package>.PKGBUILD and <package>.SRCINFO:
multiply-bin, of the static tarballs of the platforms that Arch Linux and
Arch Linux ARM serve, and multiply, the recipe of the source tarball
(cmake/recipes.py writes it too), where the release holds that tarball.
"""

import argparse
import json
import os
import re
import subprocess
import sys

from templates import (TEMPLATES, configure, fill, license_values, project_values, quoted, read_record,
                       recipe_values, sha256, srcinfo)

# Scoop's names of Windows Installer's architectures.
SCOOP_ARCHITECTURES = {"x64": "64bit", "x86": "32bit", "arm64": "arm64"}


def msi_codes(path):
    """(ProductCode, UpgradeCode) of an MSI, as msiinfo reads its Property table."""
    table = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True, text=True)
    if table.returncode != 0:
        sys.exit(f"manifests.py: msiinfo export {path} Property failed: {table.stderr}")
    properties = dict(line.split("\t", 1) for line in table.stdout.splitlines() if "\t" in line)
    return properties["ProductCode"], properties["UpgradeCode"]


class Download:
    """A file of the release that a build's record names: a package of
    one of its programs."""

    def __init__(self, record, generator, release):
        self.record = record
        self.platform = record["platform"]
        package = record["packages"][generator]
        self.name = package["file"]
        self.path = os.path.join(release, self.name)
        if not os.path.isfile(self.path):
            sys.exit(f"manifests.py: the release holds no {self.name}, which the record of {self.platform['name']} names")
        self.url = f"{record['project']['downloads']}/{record['project']['version']}/{self.name}"
        self.sha256 = sha256(self.path)
        with open(record["programs"][package["program"]]["license"]) as f:
            self.license = f.read().strip().split(" AND ")


def downloads(records, release, generator, fact):
    """The files of the generator's packages, of the platforms that declare fact."""
    return [Download(record, generator, release) for record in records
            if generator in record["packages"] and record["platform"].get(fact)]


def union(lists):
    terms = []
    for words in lists:
        terms += [word for word in words if word not in terms]
    return terms


def winget_installers(msis, zips, version):
    lines = ["Installers:"]
    for msi in msis:
        product, upgrade = msi_codes(msi.path)
        lines += [f"- Architecture: {msi.platform['msi_arch']}", "  InstallerType: msi", "  Scope: machine",
                  f"  InstallerUrl: {msi.url}", f"  InstallerSha256: {msi.sha256.upper()}",
                  f"  ProductCode: '{product}'", "  AppsAndFeaturesEntries:", f"  - ProductCode: '{product}'",
                  f"    UpgradeCode: '{upgrade}'"]
    for archive in zips:
        folder = archive.name.removesuffix(".zip")
        lines += [f"- Architecture: {archive.platform['msi_arch']}", "  InstallerType: zip",
                  "  NestedInstallerType: portable", "  NestedInstallerFiles:",
                  f"  - RelativeFilePath: {folder}\\multiply.exe", "    PortableCommandAlias: multiply",
                  f"  InstallerUrl: {archive.url}", f"  InstallerSha256: {archive.sha256.upper()}"]
    return "\n".join(lines)


def scoop_manifest(zips, values):
    """Scoop's manifest of the zips. checkver reads the homepage and takes
    the newest version of every 64-bit zip it names, in whatever order
    the page lists them; autoupdate makes the URLs of a new version and
    reads their hashes from its SHA256SUMS."""
    version = values["VERSION"]
    architecture, update = {}, {}
    for archive in zips:
        key = SCOOP_ARCHITECTURES[archive.platform["msi_arch"]]
        folder = archive.name.removesuffix(".zip")
        architecture[key] = {"url": archive.url, "hash": archive.sha256, "extract_dir": folder}
        update[key] = {"url": archive.url.replace(version, "$version"), "extract_dir": folder.replace(version, "$version")}
    newest = next(archive for archive in zips if archive.platform["msi_arch"] == "x64")
    pattern = newest.name.replace(".", r"\.").replace(version.replace(".", r"\."), r"(\d+\.\d+\.\d+)")
    return {
        "version": version, "description": values["SUMMARY"], "homepage": values["HOMEPAGE"],
        "license": ",".join(union(archive.license for archive in zips)),
        "architecture": architecture, "bin": "multiply.exe",
        "checkver": {
            "url": values["HOMEPAGE"],
            "script": [f"$versions = [regex]::Matches($page, '{pattern}') | ForEach-Object {{ [version]$_.Groups[1].Value }}",
                       "($versions | Sort-Object | Select-Object -Last 1).ToString()"],
            "regex": r"^(\d+\.\d+\.\d+)$"},
        "autoupdate": {"architecture": update, "hash": {"url": "$baseurl/SHA256SUMS"}},
    }


def write_manifests(records, release):
    values = project_values(records[0])
    version = values["VERSION"]
    msis = downloads(records, release, "External", "msi_arch")
    zips = downloads(records, release, "ZIP", "msi_arch")
    tarballs = downloads(records, release, "TGZ", "arch")
    if not msis or not zips or not tarballs:
        sys.exit(f"manifests.py: the records name no MSIs, zips or tarballs for Arch: "
                 f"{[r['platform']['name'] for r in records]}")
    written = []

    windows = dict(values, WINGET_INSTALLERS=winget_installers(msis, zips, version),
                   WINGET_LICENSE=" AND ".join(union(package.license for package in msis + zips)))
    written += fill("winget", windows, release)
    path = os.path.join(release, "multiply.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(scoop_manifest(zips, values), f, indent=4)
        f.write("\n")
    written.append(path)

    architectures = [tarball.platform["arch"] for tarball in tarballs]
    binary = dict(values, **license_values(union(tarball.license for tarball in tarballs)),
                  ARCH=quoted(architectures), SRCINFO_ARCH=srcinfo("arch", architectures),
                  SOURCES="\n".join([f"source_{t.platform['arch']}=(\"{t.url}\")" for t in tarballs]
                                    + [f"sha256sums_{t.platform['arch']}=('{t.sha256}')" for t in tarballs]),
                  SRCINFO_SOURCES="\n".join(f"\tsource_{t.platform['arch']} = {t.url}\n"
                                            f"\tsha256sums_{t.platform['arch']} = {t.sha256}" for t in tarballs))
    written += aur_package("arch-bin", binary, release)
    tarball = os.path.join(release, records[0]["project"]["source"])
    if os.path.isfile(tarball):
        written += aur_package("arch", recipe_values(records[0], tarball), release)
    print("wrote " + ", ".join(os.path.basename(path) for path in written))


def aur_package(folder, values, release):
    """An AUR package's PKGBUILD and .SRCINFO, as <package>.PKGBUILD and <package>.SRCINFO."""
    package = re.search(r"^pkgname=(\S+)$", open(os.path.join(TEMPLATES, folder, "PKGBUILD.in")).read(), re.MULTILINE)
    written = []
    for name in ("PKGBUILD", ".SRCINFO"):
        with open(os.path.join(TEMPLATES, folder, name + ".in"), encoding="utf-8") as f:
            text = configure(f.read(), values, os.path.join(folder, name + ".in"))
        path = os.path.join(release, f"{package.group(1)}.{name.lstrip('.')}")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        written.append(path)
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", action="append", required=True, help="a build's record (cmake/record.cmake)")
    parser.add_argument("--release", required=True, help="the release whose manifests to write")
    args = parser.parse_args()
    write_manifests([read_record(path) for path in args.record], args.release)


if __name__ == "__main__":
    main()
