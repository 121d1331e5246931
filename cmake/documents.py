"""Writes the facts that the documents repeat, each from where it is declared.

    python3 cmake/documents.py --record RECORD [--source TREE] [--check]

A document gives a declared fact between two markers, which Markdown
shows as nothing:

    <!-- facts: NAME -->...<!-- /facts -->

whatever white space stands in them (an editor's reflow may break a
marker or a fact of a line of prose across lines: a fact given within a
paragraph is read word by word, and left as it is wrapped), and this
writes each such block anew from the fact's declaration: the
platforms (their toolchain files, as cmake/list-platforms.cmake reads
them: their downloads, architectures, kernels and presets), the build's
record (RECORD: the version, the hardening flags, the Windows
installer's folders), what tests write down (the hardening table of
tests/hardening.py --table, the skips after README's install line of
tests/clean_root.py --skips) and the first line of each test script's
own description (its docstring). The prose around the blocks is the
documents' own. --check writes nothing, and exits with 1 naming each
block that is not what its declaration gives, or that a document lacks
(the document-facts test runs it). TREE is the source tree to write in
(by default the one this file is in).
"""

import argparse
import ast
import glob
import json
import os
import re
import subprocess
import sys

from platforms import declared

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCK = re.compile(r"<!--\s*facts:\s*([\w-]+)\s*-->(.*?)<!--\s*/facts\s*-->", re.DOTALL)


def says(body, fact):
    """A block gives its fact: a table, line for line; a fact within a
    paragraph, word for word, however it is wrapped."""
    return body == fact if "\n" in fact else body.split() == fact.split()


def ticked(words):
    return ", ".join(f"`{word}`" for word in words)


def platforms():
    """The platforms, with every fact each declares: Linux's by name, then Windows' by download."""
    return sorted(declared(), key=lambda platform: (not platform["debian"], platform["name"]
                                                    if platform["debian"] else platform["download"]))


def scripts():
    """The tests' scripts and modules, each with the first line of its own
    docstring, as a Markdown table of links."""
    rows = []
    for path in sorted(glob.glob(os.path.join(SOURCE, "tests", "*.py"))):
        with open(path, encoding="utf-8") as f:
            said = ast.get_docstring(ast.parse(f.read())) or ""
        name = os.path.basename(path)
        rows.append(f"| [`{name}`](../tests/{name}) | {said.splitlines()[0] if said else ''} |")
    return "\n| file | what it is |\n|---|---|\n" + "\n".join(rows) + "\n"


def kernels(linux):
    """The oldest Linux each tarball's program runs on: the one most
    platforms declare, then the others, by their tarballs' machines."""
    floors = [platform["kernel"] for platform in linux]
    common = max(sorted(set(floors)), key=floors.count)
    others = sorted((p["download"].removeprefix("Linux-"), p["kernel"]) for p in linux if p["kernel"] != common)
    return f"Linux {common} or later" + (f" ({', '.join(f'`{machine}`: {floor}' for machine, floor in others)})"
                                        if others else "")


def said_by(test, option):
    """What a test writes down, as it prints it for the documents."""
    return subprocess.run([sys.executable, os.path.join(SOURCE, "tests", test), option], capture_output=True,
                          text=True, check=True).stdout.strip("\n")


def facts(record):
    """Each block's text, by document and name."""
    project = record["project"]
    every = platforms()
    linux = [platform for platform in every if platform["debian"]]
    windows = [platform for platform in every if not platform["debian"]]
    version = project["version"]
    table = said_by("hardening.py", "--table")
    hardening = project["hardening"]
    flags = [hardening["compile"][0], hardening["fortify"], *hardening["compile"][1:]]
    folders = project["windows_folders"]
    rpms = ticked(sorted(p["rpm"] for p in linux if p["rpm"]))
    rows = [f"| {p['description']} | `cmake --workflow --preset {p['name']}` | {ticked(p['packages'])} |"
            for p in every]
    return {
        "README.md": {
            "deb-architectures": ticked(sorted(p["debian"] for p in linux)),
            "rpm-architectures": rpms,
            "tarball-machines": ticked(sorted(p["download"].removeprefix("Linux-") for p in linux)),
            "kernels": kernels(linux),
            "skips": said_by("clean_root.py", "--skips"),
            "msi-downloads": ticked(f"multiply-{version}-{p['download']}.msi" for p in windows),
            "zip-downloads": ticked(f"multiply-{version}-{p['download']}.zip" for p in windows),
            "windows-folders": f"`{folders[0]}` (the 32-bit one, on 64-bit Windows, in `{folders[1]}`)",
        },
        "doc/building.md": {
            "hardening-table": f"\n{table}\n",
            "hardening-flags": f"{', '.join(f'`{flag}`' for flag in flags[:-1])} and `{flags[-1]}`",
            "platforms": "\n| platform | command | needs (Debian 12 packages) |\n|---|---|---|\n" + "\n".join(rows) + "\n",
        },
        "doc/testing.md": {
            "test-scripts": scripts(),
        },
        "doc/releasing.md": {
            "rpm-architectures": rpms,
            "arch-architectures": ticked(sorted(p["arch"] for p in linux if p["arch"])),
        },
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", required=True, help="a build's record (cmake/record.cmake)")
    parser.add_argument("--source", default=SOURCE, help="the source tree whose documents to write")
    parser.add_argument("--check", action="store_true", help="write nothing; fail where a block is not its fact's")
    args = parser.parse_args()
    with open(args.record) as f:
        record = json.load(f)
    stale = []
    every = facts(record)
    for name, blocks in every.items():
        path = os.path.join(args.source, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found = {block: body for block, body in BLOCK.findall(text)}
        stale += [f"{name} has no block {block}" for block in blocks if block not in found]
        stale += [f"{name}'s block {block} is not what its declaration gives" for block, body in found.items()
                  if block in blocks and not says(body, blocks[block])]
        stale += [f"{name}'s block {block} is of no fact this writes" for block in found if block not in blocks]

        def anew(match):
            block, body = match.groups()
            if block not in blocks or says(body, blocks[block]):
                return match.group(0)
            return f"<!-- facts: {block} -->{blocks[block]}<!-- /facts -->"

        written = BLOCK.sub(anew, text)
        if not args.check and written != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(written)
            print(f"wrote {name}'s facts")
    if args.check and stale:
        sys.exit("documents.py: the documents' facts are not their declarations':\n  " + "\n  ".join(stale)
                 + f"\nwrite them with: python3 cmake/documents.py --record {args.record}")
    if args.check:
        print(f"the documents' {sum(len(blocks) for blocks in every.values())} blocks of facts are their "
              "declarations'")


if __name__ == "__main__":
    main()
