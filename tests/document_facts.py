"""Checks what the documents say against where each fact is declared.

    document_facts.py --record RECORD SOURCE

The documents are the source tree's Markdown files (but its build and
.git), the downloads' READMEs (doc/README.*.in) and the manual page
(doc/multiply.1.in). What they say by hand must be what the facts'
sources say, so that a document cannot fall behind while the program's
sessions in it still run (tests/documents.py runs those):

- every relative link of a Markdown file names a file that is there,
  and an anchor of it that one of its headings makes (as GitHub makes
  them);
- every version a document gives as the current one is the project's
  (cmake/bump.py --stale, which knows where they are, and moves them to a
  new version); doc/relinking.md's settings name the C library's version
  the lock pins for their architecture;
- README's addresses of the project (its homepage and the place to report
  a fault) are those CMakeLists.txt sets, as the build's record has them;
- the facts the documents repeat between markers (the platforms' lists
  and table, the oldest Linux of each tarball, the tests that skip after
  README's install line, the hardening table and flags, the Windows
  installer's folders, the table of the test scripts) are what
  cmake/documents.py writes of their declarations (--check);
- the prompts stand in no file of the tree but the program, the tests'
  one copy of them (tests/model.py) and the documents whose sessions
  tests/documents.py runs against the program (its SESSIONS);
- doc/testing.md's table of labels names, in each label's row, every
  test the build declares with that label (the record's tests; a static
  program's tests, static/<test>, by their test's name).

Then each check is shown to fail on a copy of the tree with a wrong fact
planted where it looks (planted()): a link to no file, a stale version
and C library, an address of no one's, a block of facts changed (which
cmake/documents.py then writes back as it was), a copy of the prompts, a
test missing from the label table.
"""

import fnmatch
import json
import os
import re
import shutil
import sys
import tempfile

import documents
from model import FIRST_PROMPT
from support import command_line, fail, platforms, run

PROBLEMS = []


def check(what, problems):
    """Prints what was checked; keeps its problems."""
    print(f"{'FAIL' if problems else 'ok  '} {what}")
    PROBLEMS.extend(problems)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def tree(root):
    """The files of the source tree: but for .git and the build trees in it
    (build/, or any that holds a CMakeCache.txt), relative to root."""
    for directory, names, files in os.walk(root):
        names[:] = [n for n in names if not (directory == root and n in ("build", ".git"))
                    and not os.path.exists(os.path.join(directory, n, "CMakeCache.txt"))]
        yield from (os.path.relpath(os.path.join(directory, name), root) for name in files)


def markdown(root):
    """The Markdown files of the source tree."""
    return sorted(os.path.join(root, path) for path in tree(root) if path.endswith(".md"))


def anchor(heading):
    """The anchor GitHub makes of a Markdown heading."""
    words = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", words).replace(" ", "-")


def broken_links(root, pages):
    """The relative links of the Markdown files that name no file, or no heading of it."""
    problems = []
    for page in pages:
        text = re.sub(r"^```.*?^```", "", read(page), flags=re.MULTILINE | re.DOTALL)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = f"{os.path.relpath(page, root)}: ({target})"
            if not os.path.exists(linked):
                problems.append(f"{where} names no file")
            elif fragment and linked.endswith(".md"):
                anchors = {anchor(h) for h in re.findall(r"^#+ (.+)$", read(linked), re.MULTILINE)}
                if fragment not in anchors:
                    problems.append(f"{where}: {os.path.relpath(linked, root)} has no heading #{fragment}")
    return problems


def versions(root, version, lock):
    """Where a document gives another version than the project's as the
    current one (cmake/bump.py --stale, which moves them all), and
    relinking.md's C library against the lock."""
    listed = run([sys.executable, os.path.join(root, "cmake", "bump.py"), "--stale"], "cmake/bump.py --stale",
                 check=False)
    problems = [f"{line}: the current version is {version}" for line in listed.stdout.splitlines()]
    if listed.returncode not in (0, 1):
        problems.append(f"cmake/bump.py --stale failed: {listed.stderr}")
    settings = dict(re.findall(r"\b([a-z]+)=(\S+)", read(os.path.join(root, "doc", "relinking.md")).split("```sh", 1)
                               [1].split("```", 1)[0]))
    libc = next((entry["version"] for entry in lock["sysroots"]
                 if entry["name"] == "libc6" and entry["architecture"] == settings.get("arch")), None)
    if settings.get("glibc") != libc:
        problems.append(f"doc/relinking.md sets glibc={settings.get('glibc')} for arch={settings.get('arch')}; the "
                        f"lock pins libc6 {libc} there")
    return problems


def addresses(readme, project):
    """README's addresses of the project that are not the record's."""
    host = re.match(r"^[a-z]+://[^/]+", project["homepage"]).group(0)
    given = sorted(set(re.findall(rf"{re.escape(host)}[^)>\s]*", readme)))
    known = {project["homepage"], project["issues"]}
    wrong = [url for url in given if url not in known and not url.startswith(project["downloads"] + "/")]
    missing = sorted(known - set(given))
    return [f"README gives {url}, which is neither the homepage nor where to report a fault" for url in wrong] + \
        [f"README does not give {url}" for url in missing]


def blocks_of_facts(root, record_path):
    """The blocks of facts that are not what cmake/documents.py writes of
    their declarations, as it says them."""
    checked = run([sys.executable, os.path.join(root, "cmake", "documents.py"), "--record", record_path, "--source",
                   root, "--check"], "cmake/documents.py --check", check=False)
    return [line.strip() for line in checked.stderr.splitlines() if line.startswith("  ")] or \
        ([f"cmake/documents.py --check failed: {checked.stderr}"] if checked.returncode else [])


def labels(testing, tests):
    """The tests of the build (by the record: name and label) that the
    label table does not name in their label's row."""
    rows = {label: re.findall(r"`([^`]+)`", names)
            for label, names in re.findall(r"^\| `(\w+)` \| [^|]* \| ([^|]*) \|$", testing, re.MULTILINE)}
    return [f"doc/testing.md's label table does not name {test} in the row of its label, {label}"
            for test, label in sorted(tests.items())
            if not any(fnmatch.fnmatchcase(test.split("/")[-1], named) for named in rows.get(label, []))]


# Where the prompts may stand: the program, the tests' one copy of them,
# and the documents whose sessions tests/documents.py runs.
PROMPTS_STAND_IN = ["src/main.cpp", "tests/model.py", *documents.SESSIONS]


def prompt_copies(root):
    """The files of the tree, but those that may, that give the prompts."""
    found = []
    for path in tree(root):
        try:
            text = read(os.path.join(root, path))
        except (UnicodeDecodeError, OSError):
            continue
        if path not in PROMPTS_STAND_IN and re.search(r"Enter\s*(first|second)\s+number", text, re.IGNORECASE):
            found.append(f"{path} gives the prompts, which the tests take from tests/model.py")
    return found


def all_checks(root, record_path):
    """Each check of the tree at root: (what, its problems)."""
    with open(record_path) as f:
        record = json.load(f)
    project = record["project"]
    with open(platforms.lock(root)) as f:
        lock = json.load(f)
    pages = markdown(root)
    return {
        "links": (f"the relative links of the {len(pages)} Markdown files", broken_links(root, pages)),
        "versions": (f"the current version of the documents, {project['version']}, and doc/relinking.md's C library",
                     versions(root, project["version"], lock)),
        "addresses": ("README's addresses of the project", addresses(read(os.path.join(root, "README.md")), project)),
        "facts": ("the documents' blocks of facts are cmake/documents.py's of their declarations",
                  blocks_of_facts(root, record_path)),
        "prompts": ("the prompts stand only in the program, tests/model.py and the documents of sessions",
                    prompt_copies(root)),
        "labels": (f"doc/testing.md's label table names the {len(record['tests'])} tests of this build",
                   labels(read(os.path.join(root, "doc", "testing.md")), record["tests"])),
    }


def replace(root, name, old, new):
    """Plants a wrong fact: old replaced by new in the file name of root."""
    path = os.path.join(root, name)
    text = read(path)
    if old not in text:
        fail(f"planted(): {name} does not give {old!r}, where the wrong fact was to go")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def planted(root, record_path):
    """Each check, on a copy of the tree with a wrong fact planted where it
    looks, must find it; cmake/documents.py must write a changed block
    back as it was."""
    with open(record_path) as f:
        record = json.load(f)
    project = record["project"]
    # Where each wrong fact goes, but for the blocks of facts: (file, what, in place of it).
    plants = [("doc/map.md", "](building.md)", "](no-such-file.md)"),
              ("doc/relinking.md", f"version={project['version']}", "version=0.0.1"),
              ("doc/relinking.md", "glibc=", "glibc=0.0-planted+"),
              ("README.md", project["issues"], project["homepage"] + "/planted"),
              ("doc/testing.md", "[`document-facts`](../tests/document_facts.py), ", "")]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "tree")
        shutil.copytree(root, copy, symlinks=True, ignore=lambda directory, names: [
            name for name in names if name in (".git", "build")
            or os.path.exists(os.path.join(directory, name, "CMakeCache.txt"))])
        for name, old, new in plants:
            replace(copy, name, old, new)
        blocks = documents_blocks(copy)
        for name, block in blocks:
            path = os.path.join(copy, name)
            text = read(path)
            with open(path, "w", encoding="utf-8") as f:
                f.write(re.sub(rf"(<!-- facts: {block} -->).*?(<!-- /facts -->)", r"\1`planted`\2", text,
                               flags=re.DOTALL))
        with open(os.path.join(copy, "cmake", "planted.txt"), "w") as f:
            f.write(f"PROMPT = {FIRST_PROMPT.decode()!r}\n")
        found = all_checks(copy, record_path)
        for check_name, (what, said) in found.items():
            wanted = len(blocks) if check_name == "facts" else 2 if check_name == "versions" else 1
            ok = len(said) >= wanted
            print(f"{'ok  ' if ok else 'FAIL'} planted wrong, {what}: {len(said)} found")
            if not ok:
                problems.append(f"with a wrong fact planted, the check of {what} found {said}")
        run([sys.executable, os.path.join(copy, "cmake", "documents.py"), "--record", record_path, "--source", copy],
            "cmake/documents.py")
        back = []
        for name in sorted({name for name, _ in blocks}):
            wanted = read(os.path.join(root, name))
            for planted_in, old, new in plants:
                wanted = wanted.replace(old, new, 1) if planted_in == name else wanted
            if read(os.path.join(copy, name)) != wanted:
                back.append(name)
        print(f"{'FAIL' if back else 'ok  '} cmake/documents.py writes the {len(blocks)} changed blocks back")
        if back:
            problems.append(f"cmake/documents.py did not write the changed blocks of {back} back as they were")
    return problems


def documents_blocks(root):
    """(document, block) of each block of facts of the tree's Markdown files."""
    found = []
    for page in markdown(root):
        found += [(os.path.relpath(page, root), block)
                  for block in re.findall(r"<!-- facts: ([\w-]+) -->", read(page))]
    return found


def main():
    args = command_line(__doc__, "--record", "source")
    for what, problems in all_checks(args.source, args.record).values():
        check(what, problems)
    PROBLEMS.extend(planted(args.source, args.record))
    if PROBLEMS:
        fail(f"{len(PROBLEMS)} of what the documents say is not what its source says:\n  " + "\n  ".join(PROBLEMS))


if __name__ == "__main__":
    main()
