"""Writes the distributions' recipes of multiply's source, and a release's manifests for winget, Scoop and the AUR.

    recipes.py --record RECORD --out DIR [--tarball FILE]
    recipes.py --record RECORD [--record RECORD]... --release DIR

The project's facts (its version, summary, addresses, maintainer and
publisher, and its files' names) come from a build's record
(cmake/record.cmake); its texts from the source tree this file is in:
doc/description.txt, LICENSE (cut by cmake/license.py) and CHANGELOG.md
(read by cmake/changelog.py). A template of this folder (*.in) is filled
in where it names a fact as @NAME@; the other files are copied.

With --out, the recipes that build the source tarball, as the packager's
command writes them (cmake --build BUILD --target recipes, in the
unpacked tarball: doc/building.md):

  debian/                 a Debian source package's debian/, to copy into
                          the unpacked tarball (dpkg-source -b,
                          dpkg-buildpackage)
  fedora/multiply.rpmspec rpmbuild's recipe (rpmbuild -ba)
  arch/PKGBUILD, .SRCINFO the AUR's multiply (makepkg), which names the
                          source tarball by its SHA-256: of FILE, by
                          default the tarball beside the unpacked tree
                          (../multiply-V.tar.gz); without one they are
                          not written, and it says so

Each names its license, what the program it builds carries: the
project's default form, shared, as cmake/components.toml declares it.
DIR may hold nothing but what this wrote there before, which it
replaces; it must not be the source tree, nor hold it. Otherwise it
stops, saying why, and removes nothing.

With --release, the manifests of the release in DIR, by the records of
its builds: each URL, file name and architecture from the records, each
hash from the release's files, each MSI's ProductCode and UpgradeCode as
msiinfo reads them, each license from what the programs carry (the
licenses their builds wrote). They are written into DIR: the winget
files and Scoop's by their own names, each PKGBUILD and .SRCINFO as
<package>.PKGBUILD and <package>.SRCINFO: multiply-bin, of the static
tarballs of the platforms that Arch Linux and Arch Linux ARM serve, and
multiply, where the release holds the source tarball.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import changelog  # noqa: E402  (cmake/changelog.py)
import license  # noqa: E402  (cmake/license.py)
import notices  # noqa: E402  (cmake/notices.py)

RECIPES = ("debian", "fedora", "arch")
# Scoop's names of Windows Installer's architectures.
SCOOP_ARCHITECTURES = {"x64": "64bit", "x86": "32bit", "arm64": "arm64"}
# The form a recipe builds: the project's default (MULTIPLY_LINK).
RECIPE_KIND = "Linux shared"


def fail(message):
    sys.exit(f"recipes.py: {message}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_record(path):
    with open(path) as f:
        return json.load(f)


def configure(text, values, where):
    """text with each @NAME@ filled in; a name without a value stops it."""
    def value(match):
        if match.group(1) not in values:
            fail(f"{where} names @{match.group(1)}@, which has no value here")
        return values[match.group(1)]
    return re.sub(r"@([A-Z][A-Z0-9_]*)@", value, text)


def quoted(words):
    """Words as the items of a bash array: 'a' 'b'."""
    return " ".join(f"'{word}'" for word in words)


def srcinfo(key, words):
    """The lines of a .SRCINFO that give key each of words."""
    return "\n".join(f"\t{key} = {word}" for word in words)


def project_values(record):
    """The facts and texts every template may quote."""
    project = record["project"]
    with open(os.path.join(SOURCE, "doc", "description.txt"), encoding="utf-8") as f:
        description = f.read().strip()
    line, holders, terms = license.parts(os.path.join(SOURCE, "LICENSE"))
    versions = changelog.read(os.path.join(SOURCE, "CHANGELOG.md"))
    if not versions or versions[0][0] != project["version"]:
        fail(f"CHANGELOG.md has no entry for {project['version']}, the version of the build, at its top")
    return {
        "VERSION": project["version"], "SUMMARY": project["summary"], "HOMEPAGE": project["homepage"],
        "ISSUES": project["issues"], "DOWNLOADS": project["downloads"], "MAINTAINER": project["maintainer"],
        "PUBLISHER": project["publisher"],
        "DESCRIPTION": description,
        # A Debian control field's body: each line indented, an empty one " .".
        "DEBIAN_DESCRIPTION": notices.dep5(description),
        "WINGET_DESCRIPTION": description.replace("\n", "\n  "),
        "COPYRIGHT": line, "COPYRIGHT_HOLDERS": holders, "LICENSE_TERMS": notices.dep5(terms),
        "RELEASE_DATE": versions[0][1].strftime("%Y-%m-%d"),
        "RPM_CHANGELOG": changelog.rpm(versions, project["maintainer"]).strip(),
    }


def license_values(terms):
    """A license, as each format writes it."""
    return {"SPDX_LICENSE": " AND ".join(terms), "ARCH_LICENSE": quoted(terms),
            "SRCINFO_LICENSE": srcinfo("license", terms)}


def arch_architectures():
    """The architectures Arch Linux and Arch Linux ARM give the platforms
    that they serve, in the platforms' order (cmake/list-platforms.cmake)."""
    listed = subprocess.run(["cmake", "-DLIST=arch", "-P", os.path.join(SOURCE, "cmake", "list-platforms.cmake")],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        fail(f"cmake/list-platforms.cmake could not list the platforms: {listed.stderr}")
    return listed.stdout.split()


def templates(folder):
    """The files of a folder of templates, relative to it."""
    root = os.path.join(HERE, folder)
    return sorted(os.path.relpath(os.path.join(directory, name), root)
                  for directory, _, names in os.walk(root) for name in names)


def fill(folder, values, out):
    """Each file of folder, filled in (a template) or copied, into out;
    the paths written, relative to out."""
    written = []
    for name in templates(folder):
        source = os.path.join(HERE, folder, name)
        target = os.path.join(out, name.removesuffix(".in"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if name.endswith(".in"):
            with open(source, encoding="utf-8") as f:
                text = configure(f.read(), values, os.path.join(folder, name))
            with open(target, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            shutil.copy(source, target)
        written.append(target)
    return written


# --- The recipes ------------------------------------------------------------

def recipe_outputs():
    """What the recipes are, relative to the directory they are written into."""
    return {os.path.join(folder, name.removesuffix(".in")) for folder in RECIPES for name in templates(folder)} \
        | {"debian/changelog"}


def clear_for_recipes(out):
    """Makes out ready for the recipes: removes what this wrote there before,
    and stops, removing nothing, where it holds anything else or the source."""
    out, source = os.path.realpath(out), os.path.realpath(SOURCE)
    if os.path.commonpath([out, source]) == out:
        fail(f"not writing the recipes into {out}: it is the source tree, or holds it; name a directory of their own")
    if not os.path.exists(out):
        return
    if not os.path.isdir(out):
        fail(f"not writing the recipes into {out}: it is not a directory")
    ours = recipe_outputs()
    found = {os.path.relpath(os.path.join(directory, name), out)
             for directory, _, names in os.walk(out) for name in names}
    foreign = sorted(found - ours)
    if foreign:
        fail(f"not writing the recipes into {out}: it holds files that are not recipes this writes "
             f"({', '.join(foreign[:5])}{' ...' if len(foreign) > 5 else ''}); nothing was removed")
    for name in found:
        os.remove(os.path.join(out, name))
    for directory, _, _ in sorted(os.walk(out), reverse=True):
        if directory != out and not os.listdir(directory):
            os.rmdir(directory)


def write_recipes(record, out, tarball):
    clear_for_recipes(out)
    values = project_values(record)
    values.update(license_values(notices.license_of(os.path.join(SOURCE, "cmake", "components.toml"),
                                                    RECIPE_KIND)))
    architectures = arch_architectures()
    values.update(ARCH=quoted(architectures), SRCINFO_ARCH=srcinfo("arch", architectures))
    source_name = record["project"]["source"]
    values["SOURCE_URL"] = f"{values['DOWNLOADS']}/{values['VERSION']}/{source_name}"
    os.makedirs(out, exist_ok=True)
    fill("debian", values, os.path.join(out, "debian"))
    with open(os.path.join(out, "debian", "changelog"), "w", encoding="utf-8") as f:
        f.write(changelog.debian(changelog.read(os.path.join(SOURCE, "CHANGELOG.md")), values["MAINTAINER"], "1"))
    fill("fedora", values, os.path.join(out, "fedora"))
    print(f"wrote {os.path.join(out, 'debian')}/ and {os.path.join(out, 'fedora', 'multiply.rpmspec')}")
    tarball = tarball or os.path.join(os.path.dirname(SOURCE), source_name)
    if not os.path.isfile(tarball):
        print(f"not writing {os.path.join(out, 'arch')}/: it names the source tarball by its SHA-256, and there "
              f"is no {tarball} (give it: -DMULTIPLY_SOURCE_TARBALL=FILE)")
        return
    values["SOURCE_SHA256"] = sha256(tarball)
    fill("arch", values, os.path.join(out, "arch"))
    print(f"wrote {os.path.join(out, 'arch')}/PKGBUILD and .SRCINFO, of {tarball}")


# --- A release's manifests --------------------------------------------------

def msi_codes(path):
    """(ProductCode, UpgradeCode) of an MSI, as msiinfo reads its Property table."""
    table = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True, text=True)
    if table.returncode != 0:
        fail(f"msiinfo export {path} Property failed: {table.stderr}")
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
            fail(f"the release holds no {self.name}, which the record of {self.platform['name']} names")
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
        fail(f"the records name no MSIs, zips or tarballs for Arch: {[r['platform']['name'] for r in records]}")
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
    source_name = records[0]["project"]["source"]
    tarball = os.path.join(release, source_name)
    if os.path.isfile(tarball):
        recipe = dict(values, **license_values(notices.license_of(os.path.join(SOURCE, "cmake", "components.toml"),
                                                                   RECIPE_KIND)),
                      ARCH=quoted(arch_architectures()), SRCINFO_ARCH=srcinfo("arch", arch_architectures()),
                      SOURCE_URL=f"{values['DOWNLOADS']}/{version}/{source_name}", SOURCE_SHA256=sha256(tarball))
        written += aur_package("arch", recipe, release)
    print("wrote " + ", ".join(os.path.basename(path) for path in written))


def aur_package(folder, values, release):
    """An AUR package's PKGBUILD and .SRCINFO, as <package>.PKGBUILD and <package>.SRCINFO."""
    package = re.search(r"^pkgname=(\S+)$", open(os.path.join(HERE, folder, "PKGBUILD.in")).read(), re.MULTILINE)
    written = []
    for name in ("PKGBUILD", ".SRCINFO"):
        with open(os.path.join(HERE, folder, name + ".in"), encoding="utf-8") as f:
            text = configure(f.read(), values, os.path.join(folder, name + ".in"))
        path = os.path.join(release, f"{package.group(1)}.{name.lstrip('.')}")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        written.append(path)
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", action="append", required=True, help="a build's record (cmake/record.cmake)")
    parser.add_argument("--out", help="where to write the recipes")
    parser.add_argument("--tarball", help="the source tarball the AUR's recipe names by its SHA-256")
    parser.add_argument("--release", help="the release whose manifests to write")
    args = parser.parse_args()
    records = [read_record(path) for path in args.record]
    if bool(args.out) == bool(args.release):
        parser.error("give --out (the recipes) or --release (a release's manifests)")
    if args.out:
        write_recipes(records[0], args.out, args.tarball)
    else:
        write_manifests(records, args.release)


if __name__ == "__main__":
    main()
