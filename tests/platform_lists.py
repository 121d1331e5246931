"""Checks that each platform has its presets, and nothing else has a platform's.

    platform_lists.py SOURCE

The platforms are what cmake/list-platforms.cmake reads of the toolchain
files' platform() declarations (-DLIST=json). CMakePresets.json must
have the four presets of each platform's name, its configure preset
inheriting linux or windows (which take its toolchain file) with its
words (DESCRIPTION) as its displayName, and its build, test and workflow
presets of that configure preset, the workflow's steps in order; and no
such preset of a platform not declared. (The lists of platforms that the
documents give, cmake/documents.py writes from the same declarations,
and the document-facts test checks.)

A platform added or renamed in its toolchain file without its presets,
or presets of one no longer declared, fail here.
"""

import json
import os

from support import command_line, fail, platforms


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
    declared = platforms.declared(source)
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    compare("CMakePresets.json's platforms", presets_of_platforms(presets),
            [f"{p['name']}: {'linux' if p['debian'] else 'windows'}, {p['description']}" for p in declared])
    if PROBLEMS:
        fail("the presets are not those of the platforms declared:\n  " + "\n  ".join(PROBLEMS))


if __name__ == "__main__":
    main()
