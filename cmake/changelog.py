"""Writes the packages' changelogs from CHANGELOG.md, the one list of changes.

    python3 changelog.py --version V [--maintainer M [--revision R] [--debian OUT] [--rpm OUT]] [--date] CHANGELOG

CHANGELOG is in the form of Keep a Changelog: a "## [version] - YYYY-MM-DD"
heading for each version, newest first, "### Added" (Changed, Fixed, ...)
under it, and "- " items, which may go on over indented lines. Each version
becomes an entry of Debian's changelog (debian/changelog's format, as
dpkg-parsechangelog reads it; --debian) or of an RPM's %changelog
(--rpm), in the same order,
made by the maintainer M, at noon UTC on its day. The newest must be V,
project()'s version: a release whose changes are not written down stops
here. With --revision, each Debian entry is of that packaging revision
of its version (1.0.0-1), as a Debian source package's changelog is.
--date prints the newest version's day, YYYY-MM-DD (what the manual page
gives as its date).
"""

import argparse
import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## \[([^\]]+)\] - (\d{4}-\d{2}-\d{2})\s*$")


def read(path):
    """The versions, newest first: (version, date, [(kind, item)])."""
    versions = []
    kind = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            heading = HEADING.match(line)
            if heading:
                day = datetime.datetime.strptime(heading.group(2), "%Y-%m-%d")
                versions.append((heading.group(1), day.replace(hour=12, tzinfo=datetime.timezone.utc), []))
                kind = None
            elif line.startswith("## "):
                sys.exit(f"changelog.py: {path}:{number}: a version's heading is '## [version] - YYYY-MM-DD'")
            elif line.startswith("### ") and versions:
                kind = line[4:].strip()
            elif line.startswith("- ") and versions:
                if kind is None:
                    sys.exit(f"changelog.py: {path}:{number}: an item before any '### Added' or the like")
                versions[-1][2].append([kind, line[2:].strip()])
            elif line.startswith("  ") and line.strip() and versions and versions[-1][2]:
                versions[-1][2][-1][1] += " " + line.strip()
    for version, _, items in versions:
        if not items:
            sys.exit(f"changelog.py: {path}: version {version} lists no change")
    return versions


def debian(versions, maintainer, revision=None):
    entries = []
    for version, day, items in versions:
        full = f"{version}-{revision}" if revision else version
        lines = [f"multiply ({full}) unstable; urgency=medium", ""]
        for kind, item in items:
            lines += textwrap.wrap(f"{kind}: {item}", 76, initial_indent="  * ", subsequent_indent="    ")
        lines += ["", f" -- {maintainer}  {day.strftime('%a, %d %b %Y %H:%M:%S +0000')}"]
        entries.append("\n".join(lines) + "\n")
    return "\n".join(entries)


def rpm(versions, maintainer):
    entries = []
    for version, day, items in versions:
        lines = [f"* {day.strftime('%a %b %d %Y')} {maintainer} - {version}-1"]
        for kind, item in items:
            lines += textwrap.wrap(f"{kind}: {item}", 76, initial_indent="- ", subsequent_indent="  ")
        entries.append("\n".join(lines) + "\n")
    return "\n".join(entries)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", help="the Debian revision of every version, for a Debian source package")
    parser.add_argument("--maintainer")
    parser.add_argument("--debian", metavar="OUT", help="where to write Debian's changelog")
    parser.add_argument("--rpm", metavar="OUT", help="where to write the RPM's %%changelog")
    parser.add_argument("--date", action="store_true", help="print the newest version's day")
    parser.add_argument("changelog")
    args = parser.parse_args()
    versions = read(args.changelog)
    if not versions or versions[0][0] != args.version:
        sys.exit(f"changelog.py: {args.changelog} has no entry for {args.version}, the version project() gives, at its top")
    if (args.debian or args.rpm) and not args.maintainer:
        parser.error("--debian and --rpm need --maintainer")
    for out, text in ((args.debian, lambda: debian(versions, args.maintainer, args.revision)),
                      (args.rpm, lambda: rpm(versions, args.maintainer))):
        if out:
            with open(out, "w", encoding="utf-8") as f:
                f.write(text())
    if args.date:
        print(versions[0][1].strftime("%Y-%m-%d"))


if __name__ == "__main__":
    main()
