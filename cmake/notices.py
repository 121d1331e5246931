"""Writes what a program says of the code of others it carries.

    python3 notices.py --components TOML --map MAP --title TEXT
        [--glibc VERSION] [--sysroot DIR] [--notices FILE] [--crlf]
        [--bom FILE] [--sources FILE] [--incomplete FILE]
        [--copyright FILE --installed-as PATH --license LICENSE
         --copyright-line LINE --holders TEXT --homepage URL]

From the components that components.toml declares and the linker's map
of the program, it finds the components that gave the program code, and
where each came from (the Debian package of its origin file, as dpkg
says), and writes

  --notices    THIRD-PARTY-NOTICES: each component with its origin, its
               license and the notice its license asks a binary copy to
               carry, copied verbatim from its Debian copyright file
               (with CRLF line ends, for Windows, given --crlf);
  --copyright  the Debian copyright file of a package that installs the
               program at --installed-as, in Debian's machine-readable
               format, with the program's own LICENSE;
  --bom        the components of the program's bill of materials, in
               CycloneDX form: those inside it, and those it needs of the
               system (given --glibc, the oldest version it runs with);
  --sources    the sources that must go with the program (a component's
               ships-source), as JSON: each release file's name, and the
               directory it is made of;
  --incomplete what the notices lack, where a license text or notice
               cannot be found (without dpkg-query, no package names the
               copyright file); no such file when they lack nothing. A
               build then warns, and making a package stops.

With --sysroot, files in DIR are looked up in DIR's own dpkg database.

A file outside the build that gave the program code and belongs to no
component, or a marker that its copyright file lacks, stops it. The build
runs it after each link; the notices test reads the same declaration
through read_components() and checks what it wrote.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tomllib
import urllib.parse


def fail(message):
    sys.exit(f"notices.py: {message}")


# The license texts and notices that could not be found, so that the
# notices lack them: a build warns, and making a package stops
# (cmake/cpack-generator.cmake reads what --incomplete writes).
MISSING = []


def missing(what):
    if what not in MISSING:
        MISSING.append(what)
        print(f"notices.py: warning: {what}", file=sys.stderr)


def read_components(path):
    """The components the file declares, each checked for what it must have."""
    with open(path, "rb") as f:
        components = tomllib.load(f)["component"]
    ids = set()
    for component in components:
        where = f"{path}, component {component.get('id', '?')}"
        missing = [key for key in ("id", "name", "license", "debian-license") if key not in component]
        if ("files" in component) == ("shared" in component):
            missing.append("files or shared (one of them)")
        if "files" in component and "origin" not in component:
            missing.append("origin")
        if missing:
            fail(f"{where} lacks {', '.join(missing)}")
        if component["id"] in ids:
            fail(f"{where}: the id is taken")
        ids.add(component["id"])
        for key in ("files", "shared"):
            if key in component:
                component[key] = re.compile(component[key])
    return components


def linked_files(map_text):
    """The absolute paths of the files that gave the program code, and of
    the shared libraries it loads, from the linker's map: an archive with a
    member taken for a symbol (a line that starts with the archive's path),
    and an object or shared library that the link loaded."""
    code, shared = set(), set()
    for line in map_text.splitlines():
        taken = re.match(r"^(/\S+?\.a)\(", line) or re.match(r"^LOAD (/\S+\.o)$", line)
        if taken:
            code.add(os.path.normpath(taken.group(1)))
        loaded = re.match(r"^LOAD (/\S+\.so(\.[0-9]+)*)$", line)
        if loaded:
            shared.add(os.path.normpath(loaded.group(1)))
    return code, shared


def applies(component, names):
    """Whether a component can be the program's, given the names of the
    files that gave it code."""
    if "if-linked" in component and component["if-linked"] not in names:
        return False
    return "unless-linked" not in component or component["unless-linked"] not in names


def claim(components, code, shared):
    """The components of the program, each with its files, in the order
    they are declared; fails for a file that no component claims."""
    names = {os.path.basename(path) for path in code}
    candidates = [c for c in components if applies(c, names)]
    files = {c["id"]: [] for c in candidates}
    unclaimed = []
    for path in sorted(code):
        owners = [c for c in candidates if "files" in c and c["files"].search(os.path.basename(path))]
        if not owners:
            unclaimed.append(path)
        for owner in owners:
            files[owner["id"]].append(path)
    if unclaimed:
        fail("these files gave the program code, and no component in components.toml claims them:\n  "
             + "\n  ".join(unclaimed))
    for component in candidates:
        if "shared" in component:
            files[component["id"]] = sorted(p for p in shared if component["shared"].search(os.path.basename(p)))
    return [(c, files[c["id"]]) for c in candidates if files[c["id"]]]


class Dpkg:
    """What dpkg knows of the files that gave the program code: which
    package holds each, at which version, built from which source, in the
    root the file is in: the sysroot of the platform's C library, which has
    a dpkg database of its own, or this machine's. It is asked once for all
    of them; where there is no dpkg, it knows nothing."""

    def __init__(self, paths, sysroot=None):
        self.owners = {}
        self.versions = {}
        roots = {}
        for path in paths:
            root = sysroot if sysroot and path.startswith(sysroot.rstrip("/") + "/") else "/"
            roots.setdefault(root, []).append(path)
        for root, inside in roots.items():
            self._ask(root, inside)

    @staticmethod
    def query(root, *arguments):
        """dpkg-query, asked of the database of root."""
        admin = [] if root == "/" else [f"--admindir={os.path.join(root, 'var/lib/dpkg')}"]
        return subprocess.run(["dpkg-query", *admin, *arguments], capture_output=True, text=True)

    def _ask(self, root, paths):
        # A path through a link that dpkg does not know of (/lib, which
        # merged /usr makes a link to /usr/lib) is asked for as it resolves.
        names = {}
        for path in paths:
            names[path] = {"/" + os.path.relpath(candidate, root)
                           for candidate in (path, os.path.realpath(path))}
        try:
            found = self.query(root, "-S", *sorted({n for both in names.values() for n in both}))
        except FileNotFoundError:
            return
        known = {}
        for line in found.stdout.splitlines():
            owner, _, path = line.partition(": ")
            known[path] = owner.split(", ")[0]
        for path, both in names.items():
            owner = next((known[n] for n in sorted(both) if n in known), None)
            if owner:
                self.owners[path] = (root, owner)
        packages = sorted({owner for owner_root, owner in self.owners.values() if owner_root == root})
        if packages:
            listed = self.query(root, "-W", "-f=${Package}:${Architecture}|${Version}|"
                                "${source:Package}|${source:Version}\n", *packages)
            listed.check_returncode()
            for line in listed.stdout.splitlines():
                package, version, source, source_version = line.split("|")
                for name in (package, package.rsplit(":", 1)[0]):
                    self.versions[(root, name)] = (version, source, source_version)

    def package(self, path):
        """(package, version, source, source version, root) of the package
        that holds a file, or None."""
        root, owner = self.owners.get(path, (None, None))
        if (root, owner) not in self.versions:
            return None
        return (owner, *self.versions[(root, owner)], root)


def copyright_text(path, part, values):
    """One part of a notice: its text, with the values it names filled in;
    the whole of a file; or the lines of the copyright file at path that it
    names, with no trailing blank lines."""
    if "text" in part:
        return part["text"].strip("\n").format(**values)
    if "file" in part:
        if not os.path.exists(part["file"]):
            missing(f"{part['file']} is not there: the notices lack it, though a notice quotes it whole")
            return None
        with open(part["file"], encoding="utf-8") as f:
            return f.read().rstrip("\n ")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith(part["from"])), None)
    if start is None:
        fail(f"{path} has no line that starts with '{part['from']}': its notice cannot be copied")
    if part.get("paragraph"):
        end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    elif part.get("to-end"):
        end = len(lines)
    elif "before" in part:
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(part["before"])), None)
        if end is None:
            fail(f"{path} has no line that starts with '{part['before']}' after '{part['from']}': "
                 "the end of its notice is not where components.toml says")
    else:
        fail(f"components.toml: a notice part from '{part['from']}' needs before, paragraph or to-end")
    return "\n".join(lines[start:end]).rstrip("\n ")


class Found:
    """A component of the program: what components.toml says of it, its
    files, and where they came from."""

    def __init__(self, component, files, dpkg):
        self.component = component
        self.files = files
        # The origin, or where the link took nothing of it, the first file
        # of the component that the link took.
        origin = None
        if "origin" in component:
            origin = next((p for p in files if os.path.basename(p) == component["origin"]), files[0])
        self.packages = []
        for path in [origin] + files if origin else []:
            package = dpkg.package(path)
            if package and f"{package[0]} {package[1]}" not in self.packages:
                self.packages.append(f"{package[0]} {package[1]}")
        self.debian = dpkg.package(origin) if origin else None
        self.source = self.debian[2] if self.debian else component.get("source")
        self.source_version = self.debian[3] if self.debian else None
        self.copyright = None
        root = self.debian[4] if self.debian else "/"
        if self.debian:
            self.copyright = os.path.join(root, f"usr/share/doc/{self.debian[0].split(':')[0]}/copyright")
            if not os.path.exists(self.copyright):
                fail(f"{self.copyright}, the copyright file of {self.debian[0]}, is not there")
        # The complete source that a program which carries the component
        # ships beside it: a directory of the root the component came from,
        # and the name of the release file that holds it.
        self.source_directory = self.source_file = None
        if "ships-source" in component and not self.source_version:
            fail(f"no Debian package holds {component['origin']}, so the source of {component['name']} "
                 f"that must go with the program is unknown")
        if "ships-source" in component:
            self.source_directory = os.path.join(root, component["ships-source"]["directory"].lstrip("/"))
            self.source_file = component["ships-source"]["file"].format(version=self.source_version)
            # Exactly the version linked: another one would not be its source.
            package = component["ships-source"]["package"]
            found = Dpkg.query(root, "-W", "-f=${Version}", package)
            if not os.path.isdir(self.source_directory) or found.stdout != self.source_version:
                fail(f"{self.source_directory} holds no source of {component['name']} {self.source_version}: "
                     f"install Debian's {package}={self.source_version}")

    def origin(self):
        if not self.debian:
            return "the compiler's own files"
        return f"Debian's {', '.join(self.packages)} (source package {self.source} {self.source_version})"

    def notice(self):
        parts = self.component.get("notice", [])
        if self.copyright is None and any("text" not in part and "file" not in part for part in parts):
            missing(f"no Debian package holds {self.component['origin']} (is dpkg-query there?): the notices "
                    f"lack the license texts of {self.component['name']}, from its copyright file")
            parts = [part for part in parts if "text" in part or "file" in part]
        values = {"version": self.source_version, "source-file": self.source_file}
        texts = [copyright_text(self.copyright, part, values) for part in parts]
        return "\n\n".join(text for text in texts if text is not None)


def find(components, code, shared, sysroot=None):
    """The components of the program, as Found, in the order declared."""
    claimed = claim(components, code, shared)
    dpkg = Dpkg(sorted({path for component, files in claimed if "files" in component for path in files}), sysroot)
    return [Found(component, files, dpkg) for component, files in claimed]


def notices_text(title, inside, needed, glibc):
    text = (f"{title}: third-party notices\n\n"
            "The program is multiply's own code (LICENSE) linked with the components\n"
            "below, each with the notice its license asks a binary copy to carry.")
    for found in needed:
        name = found.component["name"]
        text += f"\nIt links {name[:1].lower()}{name[1:]} dynamically"
        text += f", and runs with version {glibc} or newer." if glibc else "."
    for found in inside:
        text += (f"\n\n{found.component['name']}\n"
                 f"  from:    {found.origin()}\n"
                 f"  license: {found.component['license']}\n\n"
                 f"{found.notice()}\n")
    return text


def dep5(text):
    """Text as the body of a field of a Debian copyright file: each line
    indented by one space, and an empty line as " .". """
    return "\n".join(" " + line if line.strip() else " ." for line in text.split("\n"))


def copyright_file(inside, installed_as, license_path, copyright_line, holders, homepage):
    with open(license_path, encoding="utf-8") as f:
        license_text = f.read()
    at = license_text.find(copyright_line)
    if at == -1:
        fail(f"{license_path} has no line '{copyright_line}'")
    expat = license_text[at + len(copyright_line):].strip("\n")
    licenses = " and ".join(["Expat"] + [found.component["debian-license"] for found in inside])
    comment = "".join(f"\n {found.component['name']}, from {found.origin()}." for found in inside)
    text = ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            f"Upstream-Name: multiply\nSource: {homepage}\n\n"
            f"Files: *\nCopyright: {holders}\nLicense: Expat\n\n"
            f"Files: {installed_as}\nCopyright: {holders}\nLicense: {licenses}\n"
            "Comment: The program carries these, linked into it; THIRD-PARTY-NOTICES\n"
            f" beside this file has their notices.{comment}\n")
    for found in inside:
        text += f"\nLicense: {found.component['debian-license']}\n{dep5(found.notice())}\n"
    text += f"\nLicense: Expat\n{dep5(expat)}\n"
    return text


def purl(source, version):
    """The purl of a Debian source package, at a version where there is one."""
    if version is None:
        return f"pkg:deb/debian/{source}?arch=source"
    return f"pkg:deb/debian/{source}@{urllib.parse.quote(version, safe='')}?arch=source"


def bom_components(inside, needed, glibc):
    """CycloneDX components: those inside the program, then those it needs."""
    out = []
    for found, required in [(f, False) for f in inside] + [(f, True) for f in needed]:
        entry = {"type": "library", "bom-ref": found.component["id"],
                 "name": found.source or found.component["id"],
                 "description": found.component["name"] + (f", from {found.origin()}" if found.debian else ""),
                 "licenses": [{"expression": found.component["license"]}]}
        if found.source:
            entry["purl"] = purl(found.source, found.source_version)
        if found.source_version:
            entry["version"] = found.source_version
        if found.source_file:
            entry["externalReferences"] = [{"type": "source-distribution", "url": found.source_file,
                                            "comment": "the complete source, a file of the release"}]
        if required:
            entry["scope"] = "required"
            entry["description"] += ", linked dynamically" + (f": version {glibc} or newer" if glibc else "")
        out.append(entry)
    return out


def write(path, text, crlf=False):
    with open(path, "w", encoding="utf-8", newline="\r\n" if crlf else "\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--components", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--title", required=True, help="what the notices are of: the program, its version, its platform")
    parser.add_argument("--glibc", help="the oldest C library the program runs with, where it is linked to it")
    parser.add_argument("--notices")
    parser.add_argument("--crlf", action="store_true", help="write the notices with CRLF line ends")
    parser.add_argument("--bom")
    parser.add_argument("--sysroot", help="the root of the platform's C library, with its own dpkg database")
    parser.add_argument("--sources", help="where to write the sources the program ships beside it, as JSON: "
                                          "the release file's name, and the directory it holds")
    parser.add_argument("--copyright")
    parser.add_argument("--installed-as", help="where the Debian package installs the program")
    parser.add_argument("--license", help="the program's own LICENSE")
    parser.add_argument("--copyright-line", help="LICENSE's copyright line")
    parser.add_argument("--holders", help="the copyright holders that line names")
    parser.add_argument("--homepage", help="where the program's source is published")
    parser.add_argument("--incomplete", help="where to write what the notices lack, if anything")
    args = parser.parse_args()

    with open(args.map) as f:
        code, shared = linked_files(f.read())
    found = find(read_components(args.components), code, shared, args.sysroot)
    inside = [f for f in found if "files" in f.component]
    needed = [f for f in found if "shared" in f.component]
    if args.notices:
        write(args.notices, notices_text(args.title, inside, needed, args.glibc), args.crlf)
    if args.copyright:
        if not all((args.installed_as, args.license, args.copyright_line, args.holders, args.homepage)):
            fail("--copyright needs --installed-as, --license, --copyright-line, --holders and --homepage")
        write(args.copyright, copyright_file(inside, args.installed_as, args.license, args.copyright_line,
                                             args.holders, args.homepage))
    if args.bom:
        with open(args.bom, "w") as f:
            json.dump(bom_components(inside, needed, args.glibc), f, indent=2, sort_keys=True)
            f.write("\n")
    if args.sources:
        with open(args.sources, "w") as f:
            json.dump({found.source_file: found.source_directory for found in inside if found.source_file},
                      f, indent=2, sort_keys=True)
            f.write("\n")
    if args.incomplete and MISSING:
        write(args.incomplete, "\n".join(MISSING) + "\n")
    elif args.incomplete and os.path.exists(args.incomplete):
        os.remove(args.incomplete)


if __name__ == "__main__":
    main()
