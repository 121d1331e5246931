"""Counts how many of cmake/startup-order.ld's patterns gathered code into a static program.

    startup_order.py --declared N ORDER MAP

ORDER is the linker script, MAP the linker's map of the program. A
pattern that names nothing does no harm, so the link never says when the
code a start runs is no longer gathered: after an update of the C
library, or on a platform whose library names its code otherwise, fewer
patterns match. In the map, the output section .text.start lists each
pattern of the script (of .text.start and .text.variants), and under it
the input sections it took. N is
the count the program's platform declares as measured there (STARTUP in
its toolchain file); at least nine tenths of it must have taken code, so
that a library's small changes pass and the loss of the gain does not.
"""

import argparse
import re

from support import fail


def sections(order):
    """The script's output sections, each with its patterns."""
    with open(order) as f:
        text = f.read()
    return {name: [line.strip() for line in block.splitlines() if line.strip().startswith("*")]
            for name, block in re.findall(r"(\.text\.\w+)\s*:\s*\{(.*?)\}", text, re.DOTALL)}


def matched(map_path, section):
    """The patterns of the output section that took code, from the map."""
    with open(map_path) as f:
        lines = f.read().split("\n")
    start = next((i for i, line in enumerate(lines) if line.split(" ")[0] == section), None)
    if start is None:
        return None
    took, pattern = set(), None
    for line in lines[start + 1:]:
        if line and not line.startswith(" "):
            break  # the next output section
        if line.startswith(" *") and not line.startswith(" *fill*"):
            pattern = line.strip()
        elif pattern and re.match(r"^ \.text\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", line) \
                and int(re.match(r"^ \.text\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", line).group(1), 16) > 0:
            took.add(pattern)
        elif pattern and re.match(r"^ \.text\S*$", line):
            took.add(pattern)  # a long section name puts its address on the next line
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--declared", default="", help="how many must take code, as the platform declares")
    parser.add_argument("order")
    parser.add_argument("map")
    args = parser.parse_args()
    listed = sections(args.order)
    count = 0
    for section, patterns in listed.items():
        # The linker leaves out an output section that took nothing.
        took = matched(args.map, section) or set()
        count += len([pattern for pattern in patterns if pattern in took])
    if matched(args.map, ".text.start") is None:
        fail(f"{args.map} has no .text.start: the program was not linked with {args.order}")
    listed = [pattern for patterns in listed.values() for pattern in patterns]
    print(f"{count} of the {len(listed)} patterns of {args.order} gathered code")
    if not args.declared:
        fail(f"the platform declares no STARTUP: measured here, {count} patterns gather code; declare it")
    floor = int(args.declared) * 9 // 10
    if count < floor:
        fail(f"only {count} patterns gathered code, fewer than nine tenths ({floor}) of the {args.declared} the "
             f"platform declares: the code a start runs is no longer gathered; write the script again with "
             f"python3 cmake/startup-order.py, and declare what then gathers code")
    print(f"at least {floor}, nine tenths of the {args.declared} the platform declares")


if __name__ == "__main__":
    main()
