"""Checks that the notices name exactly what the link put into the program.

    notices.py MAP COMPONENTS NOTICES

MAP is the linker's map of the program, COMPONENTS the third-party.json
that the build wrote from the components it declares, NOTICES the notices
file made from the same list. Every file outside the build that gave the
program code (an object the link loaded, or an archive with a member the
link took) must belong to a declared component, by name; every declared
component linked into the program must have given code, and be named in
the notices. Shared libraries are not part of the program and are left out.
"""

import json
import os
import re
import sys

from support import fail


def contributors(map_text):
    """The absolute paths of the objects and archives that gave code: the
    archives of the members the map lists at the start of a line, where it
    says which member was taken for which symbol, and the objects it loaded."""
    found = set()
    for line in map_text.splitlines():
        taken = re.match(r"^(/\S+?\.a)\(", line) or re.match(r"^LOAD (/\S+\.o)$", line)
        if taken:
            found.add(os.path.normpath(taken.group(1)))
    return found


def main():
    if len(sys.argv) != 4:
        fail("usage: notices.py MAP COMPONENTS NOTICES")
    with open(sys.argv[1]) as f:
        linked = contributors(f.read())
    with open(sys.argv[2]) as f:
        components = [c for c in json.load(f) if c["linkage"] == "static"]
    with open(sys.argv[3]) as f:
        notices = f.read()

    problems = []
    used = {component["id"]: [] for component in components}
    for path in sorted(linked):
        owners = [c["id"] for c in components if re.search(c["files"], os.path.basename(path))]
        if not owners:
            problems.append(f"{path} gave the program code, and no notice covers it")
        for owner in owners:
            used[owner].append(os.path.basename(path))
    for component in components:
        name = component["name"]
        print(f"{name} ({component.get('packages', 'no Debian package')}): "
              f"{', '.join(used[component['id']]) or 'nothing'}")
        if not used[component["id"]]:
            problems.append(f"the notices name {name}, which gave the program no code")
        if f"\n{name}\n" not in notices:
            problems.append(f"the notices file has no section for {name}")
    if problems:
        fail("\n  ".join(["the notices do not match the link:"] + problems))
    print(f"{len(linked)} files outside the build gave the program code; "
          f"all are covered by the {len(components)} components the notices name")


if __name__ == "__main__":
    main()
