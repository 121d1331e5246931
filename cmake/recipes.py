"""Writes the distributions' recipes of multiply's source tarball.

    recipes.py --record RECORD --out DIR [--tarball FILE]

As the packager's command writes them (cmake --build BUILD --target
recipes, in the unpacked tarball: doc/building.md), from the templates
of cmake/distributions, filled with the facts of a build's record
(cmake/templates.py):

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
"""

import argparse
import os
import sys

import changelog
from templates import SOURCE, fill, read_record, recipe_values, templates

RECIPES = ("debian", "fedora", "arch")


def recipe_outputs():
    """What the recipes are, relative to the directory they are written into."""
    return {os.path.join(folder, name.removesuffix(".in")) for folder in RECIPES for name in templates(folder)} \
        | {"debian/changelog"}


def clear_for_recipes(out):
    """Makes out ready for the recipes: removes what this wrote there before,
    and stops, removing nothing, where it holds anything else or the source."""
    out, source = os.path.realpath(out), os.path.realpath(SOURCE)
    if os.path.commonpath([out, source]) == out:
        sys.exit(f"recipes.py: not writing the recipes into {out}: it is the source tree, or holds it; name a "
                 "directory of their own")
    if not os.path.exists(out):
        return
    if not os.path.isdir(out):
        sys.exit(f"recipes.py: not writing the recipes into {out}: it is not a directory")
    ours = recipe_outputs()
    found = {os.path.relpath(os.path.join(directory, name), out)
             for directory, _, names in os.walk(out) for name in names}
    foreign = sorted(found - ours)
    if foreign:
        sys.exit(f"recipes.py: not writing the recipes into {out}: it holds files that are not recipes this writes "
             f"({', '.join(foreign[:5])}{' ...' if len(foreign) > 5 else ''}); nothing was removed")
    for name in found:
        os.remove(os.path.join(out, name))
    for directory, _, _ in sorted(os.walk(out), reverse=True):
        if directory != out and not os.listdir(directory):
            os.rmdir(directory)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", required=True, help="a build's record (cmake/record.cmake)")
    parser.add_argument("--out", required=True, help="where to write the recipes")
    parser.add_argument("--tarball", help="the source tarball the AUR's recipe names by its SHA-256")
    args = parser.parse_args()
    record = read_record(args.record)
    clear_for_recipes(args.out)
    tarball = args.tarball or os.path.join(os.path.dirname(SOURCE), record["project"]["source"])
    values = recipe_values(record, tarball if os.path.isfile(tarball) else None)
    os.makedirs(args.out, exist_ok=True)
    fill("debian", values, os.path.join(args.out, "debian"))
    with open(os.path.join(args.out, "debian", "changelog"), "w", encoding="utf-8") as f:
        f.write(changelog.debian(changelog.read(os.path.join(SOURCE, "CHANGELOG.md")), values["MAINTAINER"], "1"))
    os.chmod(os.path.join(args.out, "debian", "changelog"), 0o644)
    fill("fedora", values, os.path.join(args.out, "fedora"))
    print(f"wrote {os.path.join(args.out, 'debian')}/ and {os.path.join(args.out, 'fedora', 'multiply.rpmspec')}")
    if "SOURCE_SHA256" not in values:
        print(f"not writing {os.path.join(args.out, 'arch')}/: it names the source tarball by its SHA-256, and there "
              f"is no {tarball} (give it: -DMULTIPLY_SOURCE_TARBALL=FILE)")
        return
    fill("arch", values, os.path.join(args.out, "arch"))
    print(f"wrote {os.path.join(args.out, 'arch')}/PKGBUILD and .SRCINFO, of {tarball}")


if __name__ == "__main__":
    main()
