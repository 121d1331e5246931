"""Writes what a program says of the code of others it carries.

    python3 notices.py --components TOML --map MAP --program FILE --title TEXT
        [--glibc VERSION] [--sysroot DIR] [--notices FILE] [--crlf]
        [--bom FILE] [--sources FILE] [--incomplete FILE]
        [--kind "SYSTEM FORM"] [--license-expression FILE]
        [--copyright FILE --installed-as PATH --license LICENSE --homepage URL]

From the components that components.toml declares, the linker's map of
the program and the shared libraries the program itself names (its
DT_NEEDED), it finds the components that gave the program code and those
it needs at run time, and where each came from (the Debian package of
its origin file, as dpkg says, where there is a dpkg), and writes

  --notices    THIRD-PARTY-NOTICES: each component with its origin, its
               license and the notice its license asks a binary copy to
               carry, from the texts components.toml's licenses/ holds,
               copied verbatim from Debian's copyright files of Debian 12
               and of each release that has a folder there; of another
               release, whose texts licenses/ lacks, the component's
               package's own copyright file, whole (with CRLF line ends,
               for Windows, given --crlf);
  --copyright  the Debian copyright file of a package that installs the
               program at --installed-as, in Debian's machine-readable
               format, with the program's own LICENSE;
  --bom        the components of the program's bill of materials, in
               CycloneDX form: those inside it, and those it needs of the
               system (given --glibc, the oldest version it runs with);
  --sources    the sources that must go with the program (a component's
               ships-source), as JSON: each release file's name, and the
               directory it is made of;
  --license-expression
               the program's license, as an SPDX expression: multiply's
               own and that of each component inside it, joined by AND
               (what each package's license field says);
  --incomplete what the notices lack: the source that must go with a
               component, which only a Debian package of the same version
               names (without dpkg, or where no package holds it, it is
               unknown); no such file when they lack nothing. A build then
               warns, and making a package stops;
  --report     what it read, as JSON, for the tests: the files that gave
               the program code, the libraries it needs, and each
               component found, with its files, packages, origin, notice,
               the texts it copies (each with whether it is Debian's) and
               the Debian copyright file they are copied from.

With --sysroot, files in DIR are looked up in DIR's own dpkg database.
With --kind, the program's system and form ("Linux static"), the
components it carries must be those components.toml declares for that
kind (carried-by), which is what the recipes, written before anything is
built, say of it (license_of()).

The program's own code is what the build compiled: the objects of the
build tree, which the map names by relative paths, and the objects that
link-time optimisation compiles them into during the link, in the
temporary directory, gone once the link is done. Any other file that gave
the program code, or a shared library it needs, that belongs to no
component stops it. The build runs it after each link; the notices tests
read what it found in its --report, and check what it wrote.
"""

import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tomllib
import urllib.parse

import license

# The Debian release whose copyright files the texts of licenses/ are
# copied from; another has a folder of its own where its texts differ.
BASE_RELEASE = "bookworm"

# What the notices lack, because it could not be found: a build warns,
# and making a package stops (cmake/cpack-contents.cmake reads what
# --incomplete writes).
MISSING = []


def missing(what):
    if what not in MISSING:
        MISSING.append(what)
        print(f"notices.py: warning: {what}", file=sys.stderr)


def read_components(path):
    """The components the file declares, each checked for what it must
    have, with the texts of their notices' files read from licenses/
    beside it."""
    with open(path, "rb") as f:
        components = tomllib.load(f)["component"]
    licenses = os.path.join(os.path.dirname(os.path.abspath(path)), "licenses")
    ids = set()
    for component in components:
        where = f"{path}, component {component.get('id', '?')}"
        lacks = [key for key in ("id", "name", "license", "debian-license") if key not in component]
        if ("files" in component) == ("shared" in component):
            lacks.append("files or shared (one of them)")
        if "files" in component and "origin" not in component:
            lacks.append("origin")
        if lacks:
            sys.exit(f"notices.py: {where} lacks {', '.join(lacks)}")
        if component["id"] in ids:
            sys.exit(f"notices.py: {where}: the id is taken")
        ids.add(component["id"])
        for key in ("files", "shared"):
            if key in component:
                component[key] = re.compile(component[key])
        component["parts"] = {name: re.compile(files) for name, files in component.get("parts", {}).items()}
        for part in component.get("notice", []):
            if ("text" in part) == ("file" in part):
                sys.exit(f"notices.py: {where}: a part of its notice has text or file (one of them)")
            if "file" in part:
                part["licenses"] = licenses
                try:
                    with open(os.path.join(licenses, part["file"]), encoding="utf-8") as f:
                        part["text"] = f.read().rstrip("\n ")
                except OSError as error:
                    sys.exit(f"notices.py: {where}: its notice quotes {part['file']} of {licenses}, which cannot be "
                             f"read: {error}")
    return components


def own_license(path):
    """multiply's own license, as components.toml names it: (SPDX, Debian)."""
    with open(path, "rb") as f:
        own = tomllib.load(f)["multiply"]
    return own["license"], own["debian-license"]


def carried_by(components, kind):
    """The components that a program of kind ("Linux static") carries, as
    components.toml declares them."""
    return [component for component in components if kind in component.get("carried-by", [])]


def license_terms(own, components):
    """The license of a program of multiply's that carries the components:
    the terms an SPDX expression joins with AND, multiply's own first, then
    each component's, in the order declared, each once."""
    terms = [own]
    for component in components:
        if "(" in component["license"]:
            sys.exit(f"notices.py: component {component['id']}: its license is not a plain AND of terms")
        terms += [term for term in component["license"].split(" AND ") if term not in terms]
    return terms


def license_of(path, kind):
    """The license terms of a program of kind ("Linux shared"), as declared
    in the components file at path, before anything is built."""
    components = read_components(path)
    if not carried_by(components, kind):
        sys.exit(f"notices.py: {path} declares no component that a {kind} program carries")
    return license_terms(own_license(path)[0], carried_by(components, kind))


def linked_files(map_text):
    """The absolute paths of the files outside the build that gave the
    program code, from the linker's map, whichever linker wrote it (GNU
    ld, gold or lld, each in its own layout): an archive with a member
    taken for a symbol (path.a(member), on a line of its own or before a
    section's name), and an object the map names (after LOAD, a section's
    address or ":(" before its section), unless the link made it itself
    from the program's own objects and has removed it since (link-time
    optimisation's partitions, such as /tmp/cc*.ltrans0.ltrans.o or
    /tmp/lto-llvm-*.o). Objects of the build tree the map names by
    relative paths."""
    code = set()
    for member in re.findall(r"(?:^|\s)(/[^\s():]+?\.a)\(", map_text, re.MULTILINE):
        code.add(os.path.normpath(member))
    for loaded in re.findall(r"(?:^|\s)(/[^\s():]+?\.o)(?=$|\s|:\()", map_text, re.MULTILINE):
        if os.path.exists(loaded):
            code.add(os.path.normpath(loaded))
    return code


def needed_libraries(path, readelf=None):
    """The shared libraries an ELF program names as needed (DT_NEEDED), as
    binutils' readelf reads them, for any architecture; none for a program
    that is not ELF (a Windows one, which imports only the system's DLLs)
    or is static."""
    with open(path, "rb") as f:
        if f.read(4) != b"\x7fELF":
            return []
    readelf = readelf or shutil.which("readelf")
    if not readelf:
        sys.exit("notices.py: readelf not found, which reads the libraries the program needs: install binutils")
    read = subprocess.run([readelf, "--dynamic", "--wide", path], capture_output=True, text=True)
    if read.returncode != 0:
        sys.exit(f"notices.py: {readelf} could not read {path}: {read.stderr.strip()}")
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", read.stdout)


def applies(component, names):
    """Whether a component can be the program's, given the names of the
    files that gave it code."""
    if "if-linked" in component and component["if-linked"] not in names:
        return False
    return "unless-linked" not in component or component["unless-linked"] not in names


def claim(components, code, needed):
    """The components of the program, each with its files (for one it
    needs, the shared libraries), in the order they are declared; fails
    for a file or a needed library that no component claims."""
    names = {os.path.basename(path) for path in code}
    candidates = [c for c in components if applies(c, names)]
    files = {c["id"]: [] for c in candidates}
    unclaimed = []
    for path in sorted(code) + sorted(needed):
        key = "files" if path in code else "shared"
        owners = [c for c in candidates if key in c and c[key].search(os.path.basename(path))]
        if not owners:
            unclaimed.append(path)
        for owner in owners:
            files[owner["id"]].append(path)
    if unclaimed:
        sys.exit("notices.py: these files gave the program code, or are libraries it needs, and no component in "
             "components.toml claims them:\n  " + "\n  ".join(unclaimed))
    return [(c, files[c["id"]]) for c in candidates if files[c["id"]]]


class Dpkg:
    """What dpkg knows of the files that gave the program code: which
    package holds each, at which version, built from which source, in the
    root the file is in: the sysroot of the platform's C library, which has
    a dpkg database of its own, or this machine's. It is asked once for all
    of them; where there is no dpkg it can run, it knows nothing."""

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
        except OSError:
            # No dpkg-query that can be run: none on PATH, or a directory
            # of PATH that cannot be searched, or one that cannot be run.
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


class Found:
    """A component of the program: what components.toml says of it, its
    files, and where they came from."""

    def __init__(self, component, files, dpkg, sysroot=None):
        self.component = component
        self.files = files
        # The origin, or where the link took nothing of it, the first file
        # of the component that the link took.
        origin = None
        if "origin" in component:
            origin = next((p for p in files if os.path.basename(p) == component["origin"]), files[0])
        # The Debian release it came from: its sysroot's (whose lock names
        # it), or this machine's.
        inside = sysroot and origin and origin.startswith(sysroot.rstrip("/") + "/")
        self.release = release_of(sysroot if inside else "/")
        self.packages = []
        for path in [origin] + files if origin else []:
            package = dpkg.package(path)
            if package and f"{package[0]} {package[1]}" not in self.packages:
                self.packages.append(f"{package[0]} {package[1]}")
        self.debian = dpkg.package(origin) if origin else None
        self.source = self.debian[2] if self.debian else component.get("source")
        self.source_version = self.debian[3] if self.debian else None
        # The Debian copyright file that the component's texts are copied from.
        self.copyright = None
        root = self.debian[4] if self.debian else "/"
        if self.debian:
            self.copyright = os.path.join(root, f"usr/share/doc/{self.debian[0].split(':')[0]}/copyright")
        # The complete source that a program which carries the component
        # ships beside it: a directory of the root the component came from,
        # and the name of the release file that holds it.
        self.source_directory = self.source_file = None
        if "ships-source" in component and not self.source_version:
            missing(f"no Debian package holds {component['origin']} (is dpkg-query there?), so the source of "
                    f"{component['name']} that must go with the program is unknown")
        elif "ships-source" in component:
            self.source_directory = os.path.join(root, component["ships-source"]["directory"].lstrip("/"))
            self.source_file = component["ships-source"]["file"].format(version=self.source_version)
            # Exactly the version linked: another one would not be its source.
            package = component["ships-source"]["package"]
            found = Dpkg.query(root, "-W", "-f=${Version}", package)
            if not os.path.isdir(self.source_directory) or found.stdout != self.source_version:
                sys.exit(f"notices.py: {self.source_directory} holds no source of {component['name']} "
                         f"{self.source_version}: install Debian's {package}={self.source_version}")

    @property
    def name(self):
        """How the notices name it: with the parts it gave, where it has parts."""
        parts = [name for name, files in self.component["parts"].items()
                 if any(files.search(os.path.basename(path)) for path in self.files)]
        return self.component["name"] + (f": {' and '.join(parts)}" if parts else "")

    def origin(self):
        if not self.debian:
            names = ", ".join(sorted({os.path.dirname(path) for path in self.files}))
            return f"this system's {names} (no package database names the package)"
        return f"Debian's {', '.join(self.packages)} (source package {self.source} {self.source_version})"

    def texts(self):
        """Each part of its notice that a file of licenses/ holds, with the
        text of its Debian release: licenses/RELEASE/FILE where the release
        has one of its own, else licenses/FILE (Debian 12's); and where it
        is a Debian copyright file's (debian) and the component's package
        has one here, as that file says it (as_copied()). Of a release
        that licenses/ has no folder for (a newer Debian, or Ubuntu), whose
        copyright files may be laid out otherwise, the first such part is
        the package's copyright file, whole, and the others are in it
        (their text None)."""
        found = []
        original = None
        if self.copyright and os.path.isfile(self.copyright):
            with open(self.copyright, encoding="utf-8") as f:
                original = f.read()
        quoted = False
        for part in self.component.get("notice", []):
            unknown = self.release not in (None, BASE_RELEASE) and "licenses" in part \
                and not os.path.isdir(os.path.join(part["licenses"], self.release))
            if part.get("debian") and original and unknown:
                found.append((part, None if quoted else original.rstrip("\n ")))
                quoted = True
            elif "file" in part:
                own = os.path.join(part["licenses"], self.release or "", part["file"])
                if self.release and os.path.isfile(own):
                    with open(own, encoding="utf-8") as f:
                        text = f.read().rstrip("\n ")
                else:
                    text = part["text"]
                found.append((part, as_copied(text, original) if part.get("debian") and original else text))
        return found

    def notice(self):
        values = {"version": self.source_version or "(unknown)", "source-file": self.source_file or "(unknown)"}
        texts = dict((id(part), text) for part, text in self.texts())
        return "\n\n".join(part["text"].strip("\n").format(**values) if "file" not in part else texts[id(part)]
                            for part in self.component.get("notice", [])
                            if "file" not in part or texts[id(part)] is not None)


def as_copied(text, original):
    """text, a copy of paragraphs of a Debian copyright file, as original,
    the copyright file of the package the component came from here, says
    them: each paragraph that original does not hold word for word (a
    list that a newer GCC made longer) is taken from it, from the line
    the paragraph starts with to the line it ends with, where original
    has both in one paragraph; otherwise it stays as it is (and the
    notices test names it)."""
    out = []
    # (The blank lines between the paragraphs are kept as they are.)
    for paragraph in re.split(r"(\n[ \t]*\n)", text):
        lines = paragraph.split("\n")
        if paragraph in original or not paragraph.strip():
            out.append(paragraph)
            continue
        for theirs in re.split(r"\n[ \t]*\n", original):
            their_lines = theirs.split("\n")
            if lines[0] in their_lines and lines[-1] in their_lines[their_lines.index(lines[0]):]:
                start = their_lines.index(lines[0])
                out.append("\n".join(their_lines[start:their_lines.index(lines[-1], start) + 1]))
                break
        else:
            out.append(paragraph)
    return "".join(out)


def release_of(root):
    """The Debian release of a root's packages: a sysroot's, as the lock it
    was made from names its suite (lock.json), or this machine's; None
    where neither says."""
    if root != "/":
        try:
            with open(os.path.join(root, "lock.json")) as f:
                return json.load(f)[0].get("suite")
        except (OSError, ValueError, IndexError):
            return None
    try:
        return platform.freedesktop_os_release().get("VERSION_CODENAME")
    except OSError:
        return None


def find(components, code, needed, sysroot=None):
    """The components of the program, as Found, in the order declared."""
    claimed = claim(components, code, needed)
    dpkg = Dpkg(sorted({path for component, files in claimed if "files" in component for path in files}), sysroot)
    return [Found(component, files, dpkg, sysroot) for component, files in claimed]


def notices_text(title, inside, needed, glibc):
    text = (f"{title}: third-party notices\n\n"
            "The program is multiply's own code (LICENSE) linked with the components\n"
            "below, each with the notice its license asks a binary copy to carry.")
    for found in needed:
        name = "t" + found.name[1:] if found.name.startswith("The ") else found.name
        text += f"\nIt links {name} dynamically"
        text += f", and runs with version {glibc} or newer." if glibc and found.component.get("oldest") else "."
    for found in inside:
        text += (f"\n\n{found.name}\n"
                 f"  from:    {found.origin()}\n"
                 f"  license: {found.component['license']}\n\n"
                 f"{found.notice()}\n")
    return text


def dep5(text):
    """Text as the body of a field of a Debian copyright file: each line
    indented by one space, and an empty line as " .". """
    return "\n".join(" " + line if line.strip() else " ." for line in text.split("\n"))


def copyright_file(inside, installed_as, license_path, own, homepage):
    """The Debian copyright file of a package that installs the program at
    installed_as: multiply's own license (own: its Debian name), then what
    the program carries with theirs."""
    _, holders, terms = license.parts(license_path)
    licenses = " and ".join([own] + [found.component["debian-license"] for found in inside])
    comment = "".join(f"\n {found.name}, from {found.origin()}." for found in inside)
    text = ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            f"Upstream-Name: multiply\nSource: {homepage}\n\n"
            f"Files: *\nCopyright: {holders}\nLicense: {own}\n\n"
            f"Files: {installed_as}\nCopyright: {holders}\nLicense: {licenses}\n"
            "Comment: The program carries these, linked into it; THIRD-PARTY-NOTICES\n"
            f" beside this file has their notices.{comment}\n")
    for found in inside:
        text += f"\nLicense: {found.component['debian-license']}\n{dep5(found.notice())}\n"
    text += f"\nLicense: {own}\n{dep5(terms)}\n"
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
                 "description": found.name + (f", from {found.origin()}" if found.debian else ""),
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
            entry["description"] += ", linked dynamically"
            if glibc and found.component.get("oldest"):
                entry["description"] += f": version {glibc} or newer"
        out.append(entry)
    return out


def report(code, needed, found):
    """What was read and found, for the tests, as JSON."""
    return {"code": sorted(code), "needed": needed, "components": [{
        "id": f.component["id"], "name": f.name, "inside": "files" in f.component, "files": f.files,
        "packages": f.packages, "origin": f.origin(), "notice": f.notice(), "copyright": f.copyright,
        "ships-source": "ships-source" in f.component,
        "texts": [{"file": part["file"], "text": text, "debian": bool(part.get("debian"))}
                  for part, text in f.texts() if text is not None]} for f in found]}


def write(path, text, crlf=False):
    with open(path, "w", encoding="utf-8", newline="\r\n" if crlf else "\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--components", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--program", required=True, help="the program the map is of")
    parser.add_argument("--title", default="multiply", help="what the notices are of: the program, its version, its "
                                                               "platform")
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
    parser.add_argument("--homepage", help="where the program's source is published")
    parser.add_argument("--incomplete", help="where to write what the notices lack, if anything")
    parser.add_argument("--kind", help="the program's system and form, such as 'Linux static'")
    parser.add_argument("--license-expression", help="where to write the program's license, as an SPDX expression")
    parser.add_argument("--report", help="where to write what it read and found, as JSON")
    parser.add_argument("--readelf", help="binutils' readelf, where it is not readelf on PATH")
    args = parser.parse_args()

    with open(args.map) as f:
        code = linked_files(f.read())
    components = read_components(args.components)
    libraries = needed_libraries(args.program, args.readelf)
    found = find(components, code, libraries, args.sysroot)
    inside = [f for f in found if "files" in f.component]
    needed = [f for f in found if "shared" in f.component]
    own = own_license(args.components)
    if args.kind:
        declared = [c["id"] for c in carried_by(components, args.kind)]
        carried = [f.component["id"] for f in inside if "carried-by" in f.component]
        if declared and carried != declared:
            sys.exit(f"notices.py: a {args.kind} program carries {', '.join(declared)}, as components.toml declares, "
                 f"but the link put {', '.join(carried) or 'none of them'} into {args.program}")
    if args.license_expression:
        write(args.license_expression, " AND ".join(license_terms(own[0], [f.component for f in inside])) + "\n")
    if args.notices:
        write(args.notices, notices_text(args.title, inside, needed, args.glibc), args.crlf)
    if args.copyright:
        if not all((args.installed_as, args.license, args.homepage)):
            sys.exit("notices.py: --copyright needs --installed-as, --license and --homepage")
        write(args.copyright, copyright_file(inside, args.installed_as, args.license, own[1], args.homepage))
    if args.bom:
        with open(args.bom, "w") as f:
            json.dump(bom_components(inside, needed, args.glibc), f, indent=2, sort_keys=True)
            f.write("\n")
    if args.sources:
        with open(args.sources, "w") as f:
            json.dump({found.source_file: found.source_directory for found in inside if found.source_file},
                      f, indent=2, sort_keys=True)
            f.write("\n")
    if args.report:
        with open(args.report, "w") as f:
            json.dump(report(code, libraries, found), f, indent=2)
            f.write("\n")
    if args.incomplete and MISSING:
        write(args.incomplete, "\n".join(MISSING) + "\n")
    elif args.incomplete and os.path.exists(args.incomplete):
        os.remove(args.incomplete)


if __name__ == "__main__":
    main()
