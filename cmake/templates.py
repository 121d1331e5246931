"""Fills the templates of cmake/distributions with the project's facts: what the recipes and the manifests share.

The project's facts (its version, summary, addresses, maintainer and
publisher, and its files' names) come from a build's record
(cmake/record.cmake); its texts from the source tree this file is in:
doc/description.txt, LICENSE (cut by cmake/license.py) and CHANGELOG.md
(read by cmake/changelog.py). A template (*.in) is filled in where it
names a fact as @NAME@; the other files of a folder are copied.
cmake/recipes.py writes the distributions' recipes with it, and
cmake/manifests.py a release's manifests.
"""

import json
import os
import re
import shutil
import sys

import changelog
import license
import notices
from platforms import declared, sha256

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATES = os.path.join(SOURCE, "cmake", "distributions")
COMPONENTS = os.path.join(SOURCE, "cmake", "components.toml")
# The form a recipe builds, and the AUR's multiply: the project's default
# (MULTIPLY_LINK).
RECIPE_KIND = "Linux shared"


def read_record(path):
    with open(path) as f:
        return json.load(f)


def configure(text, values, where):
    """text with each @NAME@ filled in; a name without a value stops it."""
    def value(match):
        if match.group(1) not in values:
            sys.exit(f"{where} names @{match.group(1)}@, which has no value here")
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
        sys.exit(f"CHANGELOG.md has no entry for {project['version']}, the version of the build, at its top")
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
    that they serve, in the platforms' order, each once."""
    return list(dict.fromkeys(platform["arch"] for platform in declared() if platform["arch"]))


def templates(folder):
    """The files of a folder of templates, relative to it."""
    root = os.path.join(TEMPLATES, folder)
    return sorted(os.path.relpath(os.path.join(directory, name), root)
                  for directory, _, names in os.walk(root) for name in names)


def fill(folder, values, out):
    """Each file of folder, filled in (a template) or copied, into out;
    the paths written, relative to out. Whatever the umask, and whatever
    the modes the checkout gave the templates, a file is 0644, or 0755
    where its template may be run (debian/rules), and a directory 0755:
    a recipe is then the same bytes for everyone, as dpkg-source packs it."""
    written = []
    for name in templates(folder):
        source = os.path.join(TEMPLATES, folder, name)
        target = os.path.join(out, name.removesuffix(".in"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        for directory in (out, os.path.dirname(target)):
            os.chmod(directory, 0o755)
        if name.endswith(".in"):
            with open(source, encoding="utf-8") as f:
                text = configure(f.read(), values, os.path.join(folder, name))
            with open(target, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            shutil.copyfile(source, target)
        os.chmod(target, 0o755 if os.stat(source).st_mode & 0o100 else 0o644)
        written.append(target)
    return written


def recipe_values(record, tarball=None):
    """What a recipe of the source tarball quotes: the project's facts, the
    license of the form it builds (as components.toml declares it, before
    anything is built), the architectures of Arch, and the tarball's URL
    and, given the tarball, its SHA-256."""
    values = project_values(record)
    values.update(license_values(notices.license_of(COMPONENTS, RECIPE_KIND)))
    architectures = arch_architectures()
    values.update(ARCH=quoted(architectures), SRCINFO_ARCH=srcinfo("arch", architectures),
                  SOURCE_URL=f"{values['DOWNLOADS']}/{values['VERSION']}/{record['project']['source']}")
    if tarball:
        values["SOURCE_SHA256"] = sha256(tarball)
    return values
