"""Moves multiply to a new version, and finds where the documents still give another.

    python3 cmake/bump.py VERSION
    python3 cmake/bump.py --stale

The version is project()'s, in CMakeLists.txt: the one place it is
declared. A document gives it as the current one in a download's name
(multiply-V..., multiply_V...), as "version V here", or as doc/
relinking.md's setting version=V. The documents are the source tree's
Markdown files (those git tracks, in a checkout) and doc/*.in.

VERSION sets project(VERSION), writes VERSION where each document gives
the current version, and opens VERSION's entry at the top of CHANGELOG.md,
dated today, with no change listed yet: configuring stops until one is
(cmake/changelog.py). --stale lists where a document gives another version
than project()'s as the current one, and exits with 1 if anywhere; the
document-facts test runs it.
"""

import argparse
import datetime
import os
import re
import sys

from platforms import tree_files

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT = re.compile(r"(project\(multiply\s+VERSION )(\d+\.\d+\.\d+)")
# Where a document gives the current version: the version is the group.
# (However a paragraph is wrapped: "version V here" may break across lines.)
CURRENT = [re.compile(r"(?<=multiply[-_])(\d+\.\d+\.\d+)"), re.compile(r"(?<=version\s)(\d+\.\d+\.\d+)(?=\s+here)"),
           re.compile(r"(?<=^version=)(\d+\.\d+\.\d+)", re.MULTILINE)]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def project_version():
    found = PROJECT.search(read(os.path.join(SOURCE, "CMakeLists.txt")))
    if not found:
        sys.exit("bump.py: CMakeLists.txt has no project(multiply VERSION X.Y.Z)")
    return found.group(2)


def documents():
    """The Markdown files of the tree (its own files: platforms.tree_files),
    and doc/*.in."""
    return [os.path.join(SOURCE, name) for name in tree_files(SOURCE)
            if name.endswith(".md") or os.path.dirname(name) == "doc" and name.endswith(".in")]


def stale(version):
    """(document, line number, version) where a document gives another version as the current one."""
    found = []
    for path in documents():
        text = read(path)
        for pattern in CURRENT:
            for match in pattern.finditer(text):
                if match.group(1) != version:
                    found.append((os.path.relpath(path, SOURCE), text.count("\n", 0, match.start()) + 1,
                                  match.group(1)))
    return sorted(found)


def bump(version):
    old = project_version()
    cmake = os.path.join(SOURCE, "CMakeLists.txt")
    write(cmake, PROJECT.sub(rf"\g<1>{version}", read(cmake), count=1))
    changed = []
    for path in documents():
        text = read(path)
        new = text
        for pattern in CURRENT:
            new = pattern.sub(lambda match: version if match.group(1) == old else match.group(1), new)
        if new != text:
            write(path, new)
            changed.append(os.path.relpath(path, SOURCE))
    changelog = os.path.join(SOURCE, "CHANGELOG.md")
    text = read(changelog)
    first = text.index("\n## [")
    write(changelog, f"{text[:first]}\n## [{version}] - {datetime.date.today():%Y-%m-%d}\n\n{text[first + 1:]}")
    print(f"{old} -> {version}: CMakeLists.txt, {', '.join(changed)}; CHANGELOG.md has an entry for {version} to fill")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    chosen = parser.add_mutually_exclusive_group(required=True)
    chosen.add_argument("version", nargs="?", metavar="VERSION", help="the new version, MAJOR.MINOR.PATCH")
    chosen.add_argument("--stale", action="store_true", help="list what still gives another version than the "
                                                              "project's, and fail if anything does")
    args = parser.parse_args()
    if args.stale:
        version = project_version()
        found = stale(version)
        for path, line, given in found:
            print(f"{path}:{line}: {given}, not {version}")
        sys.exit(1 if found else 0)
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        parser.error(f"{args.version} is not a version MAJOR.MINOR.PATCH")
    bump(args.version)


if __name__ == "__main__":
    main()
