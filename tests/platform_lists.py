"""Checks that the lists of platforms users read are those the platforms declare.

    platform_lists.py SOURCE

The platforms are what cmake/list-platforms.cmake reads of the toolchain
files' platform() declarations (-DLIST=json). The lists of them that the
documents give by hand must name exactly those, no more and no fewer:

- README.md's Install table: the .deb's architectures (DEBIAN), the
  RPM's (RPM), the tarball's machines (DOWNLOAD, Linux-<machine>) and the
  Windows downloads (DOWNLOAD, multiply-V-<name>.msi and .zip);
- doc/building.md's Platforms table: a row for each platform, in its
  words (DESCRIPTION) and with its preset's workflow (its name);
- doc/releasing.md: the RPM's architectures, and those of the AUR's
  multiply-bin (ARCH);
- CMakePresets.json: the four presets of each platform's name, its
  configure preset inheriting linux or windows (which take its toolchain
  file) with its words (DESCRIPTION) as its displayName, and its build,
  test and workflow presets of that configure preset, the workflow's
  steps in order; and no such preset of a platform not declared.

A platform added or renamed in its toolchain file, and not in a list, or
a list that names one no longer declared, fails here.
"""

import json
import os
import re

from support import command_line, fail, run


def backticked(text):
    return re.findall(r"`([^`]+)`", text)


def row(text, starts):
    """The cells of the Markdown table row that starts with starts."""
    line = next((line for line in text.splitlines() if line.startswith(f"| {starts}")), None)
    if line is None:
        fail(f"no table row starts with '| {starts}'")
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def listed_after(cell):
    """The backticked words after a cell's first one and its colon: `file`: `a`, `b`."""
    head, _, rest = cell.partition(":")
    return sorted(backticked(rest))


PROBLEMS = []


def compare(what, listed, declared):
    if sorted(listed) != sorted(declared):
        missing = sorted(set(declared) - set(listed))
        extra = sorted(set(listed) - set(declared))
        PROBLEMS.append(f"{what} lists {sorted(listed)}; the platforms declare {sorted(declared)}"
                        + (f" (missing {missing})" if missing else "") + (f" (not declared: {extra})" if extra else ""))
        print(f"FAIL {what}")
    else:
        print(f"ok  {what}: {', '.join(sorted(listed))}")


def presets_of_platforms(presets):
    """Each configure preset that takes a platform's toolchain file (it
    inherits linux or windows), as "name: linux|windows, displayName",
    where its build, test and workflow presets are there as they must be."""
    kinds = {kind: {p["name"]: p for p in presets.get(kind, [])}
             for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets")}
    found = []
    for name, preset in kinds["configurePresets"].items():
        if preset.get("inherits") not in ("linux", "windows"):
            continue
        build, test = kinds["buildPresets"].get(name, {}), kinds["testPresets"].get(name, {})
        steps = [(step["type"], step["name"]) for step in kinds["workflowPresets"].get(name, {}).get("steps", [])]
        if build.get("configurePreset") != name or test.get("configurePreset") != name \
                or steps != [("configure", name), ("build", name), ("test", name)]:
            found.append(f"{name}: without its build, test and workflow presets")
        else:
            found.append(f"{name}: {preset['inherits']}, {preset.get('displayName')}")
    return found


def main():
    source = command_line(__doc__, "source").source
    platforms = json.loads(run(["cmake", "-DLIST=json", "-P", os.path.join(source, "cmake", "list-platforms.cmake")],
                               "cmake/list-platforms.cmake -DLIST=json").stdout)
    linux = [p for p in platforms if p["debian"]]
    windows = [p for p in platforms if not p["debian"]]

    def read(name):
        with open(os.path.join(source, name), encoding="utf-8") as f:
            return f.read()

    readme = read("README.md")
    compare("README's .deb row", listed_after(row(readme, "Debian")[1]), [p["debian"] for p in linux])
    compare("README's RPM row", listed_after(row(readme, "Fedora")[1]), [p["rpm"] for p in linux if p["rpm"]])
    compare("README's tarball row", listed_after(row(readme, "any other Linux")[1]),
            [p["download"].removeprefix("Linux-") for p in linux])
    for kind in ("msi", "zip"):
        names = re.findall(rf"`multiply-[0-9.]+-([^`]+)\.{kind}`", readme)
        compare(f"README's Windows {kind} downloads", sorted(set(names)), [p["download"] for p in windows])

    building = read("doc/building.md")
    rows = re.findall(r"^\| ([^|]+?) \| `cmake --workflow --preset ([^`]+)` \|", building, re.MULTILINE)
    names = {p["name"] for p in platforms}
    compare("doc/building.md's Platforms table", [f"{name}: {words}" for words, name in rows if name in names
                                                  or name.startswith(("linux-", "windows-"))],
            [f"{p['name']}: {p['description']}" for p in platforms])

    releasing = read("doc/releasing.md")
    rpms = re.search(r"RPM distributions serve \(([^)]*)\)", releasing)
    compare("doc/releasing.md's RPM architectures", backticked(rpms.group(1)) if rpms else [],
            [p["rpm"] for p in linux if p["rpm"]])
    arches = re.search(r"each declares its `ARCH`: ([^)]*)\)", releasing)
    compare("doc/releasing.md's multiply-bin architectures", backticked(arches.group(1)) if arches else [],
            [p["arch"] for p in linux if p["arch"]])
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    compare("CMakePresets.json's platforms", presets_of_platforms(presets),
            [f"{p['name']}: {'linux' if p['debian'] else 'windows'}, {p['description']}" for p in platforms])
    if PROBLEMS:
        fail("the lists of platforms users read are not what the platforms declare:\n  " + "\n  ".join(PROBLEMS))


if __name__ == "__main__":
    main()
