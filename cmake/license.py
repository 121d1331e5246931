"""The parts of multiply's LICENSE, cut in this one place for everything that quotes it.

    python3 license.py LICENSE copyright-line|holders|terms

LICENSE is the MIT License as its template has it: a title, one line
"Copyright (c) YEAR HOLDERS", and the terms. The copyright line is what a
Windows program's version resource and winget's manifest give, the
holders what a Debian copyright file's Copyright field gives, and the
terms what its License paragraph quotes (cmake/notices.py and the
recipes, cmake/templates.py, import parts()). Printed, a part
ends with one line break.
"""

import argparse
import re
import sys


def parts(path):
    """(copyright line, holders, terms) of the license at path."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^Copyright (?:\(c\) )?(.+)$", text, re.MULTILINE)
    if not found:
        sys.exit(f"license.py: {path} has no line 'Copyright (c) YEAR HOLDERS'")
    return found.group(0), found.group(1), text[found.end():].strip("\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("license", metavar="LICENSE")
    parser.add_argument("part", choices=("copyright-line", "holders", "terms"))
    args = parser.parse_args()
    line, holders, terms = parts(args.license)
    print({"copyright-line": line, "holders": holders, "terms": terms}[args.part])
