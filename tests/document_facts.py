"""Checks what the documents say against where each fact is declared.

    document_facts.py --record RECORD SOURCE

The documents are the source tree's Markdown files (those git tracks,
in a checkout; those an unpacked source tarball holds), the downloads'
READMEs (doc/README.*.in) and the manual page (doc/multiply.1.in). What
they say by hand must be what the facts' sources say, so that a
document cannot fall behind while the program's sessions in it still
run (tests/documents.py runs those):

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
  one copy of them (tests/model.py), the documents whose sessions
  tests/documents.py runs against the program (its SESSIONS), and
  CHANGELOG.md, whose entry of a major version says how they changed;
- doc/testing.md's table of labels names, in each label's row, every
  test the build declares with that label (the record's tests; a static
  program's tests, static/<test>, by their test's name).

Then every check is shown to pass correct text on a copy of the tree
(correct_text()): README's prose reflowed at 50 columns, which breaks
blocks' markers and facts across lines, CHANGELOG quoting the prompts,
and a file git does not track that quotes them. And each check is shown
to fail on a copy of the tree with a wrong fact planted where it looks
(planted()): a link to no file, a stale version
and C library, an address of no one's, a block of facts changed (which
cmake/documents.py then writes back as it was), a copy of the prompts, a
test missing from the label table.
"""

import fnmatch
import json
import os
import re
import runpy
import shutil
import sys
import tempfile
import textwrap

import documents
from model import FIRST_PROMPT
from support import command_line, fail, platforms, run, tree_copy, tree_files

PROBLEMS = []
# The markers of a block of facts, as cmake/documents.py, which writes
# the blocks, reads them.
BLOCK = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "documents.py"))["BLOCK"]


def check(what, problems):
    """Prints what was checked; keeps its problems."""
    print(f"{'FAIL' if problems else 'ok  '} {what}")
    PROBLEMS.extend(problems)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def markdown(root):
    """The Markdown files of the source tree."""
    return [os.path.join(root, path) for path in tree_files(root) if path.endswith(".md")]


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
# the documents whose sessions tests/documents.py runs, and CHANGELOG.md,
# whose entry of a major version says how they changed.
PROMPTS_STAND_IN = ["src/main.cpp", "tests/model.py", "CHANGELOG.md", *documents.SESSIONS]


def prompt_copies(root):
    """The files of the tree, but those that may, that give the prompts."""
    found = []
    for path in tree_files(root):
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
        tree_copy(root, copy)
        for name, old, new in plants:
            replace(copy, name, old, new)
        blocks = documents_blocks(copy)
        for name, block in blocks:
            path = os.path.join(copy, name)
            text = read(path)
            with open(path, "w", encoding="utf-8") as f:
                f.write(BLOCK.sub(lambda match: match.group(0) if match.group(1) != block else
                                  f"<!-- facts: {block} -->`planted`<!-- /facts -->", text))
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
        found += [(os.path.relpath(page, root), block) for block, _ in BLOCK.findall(read(page))]
    return found


# Lines that are not prose: headings, lists, tables, quotes, indented or
# fenced code, and HTML comments that stand alone.
NOT_PROSE = re.compile(r"^([#|>*\-\s]|\d+\.\s|```|<!--.*-->\s*$)")


def reflowed(text, width=50):
    """text with each paragraph of prose wrapped anew at width columns, as
    an editor's reflow does: across markers and facts alike. (A line that
    goes on a list item or a table is no prose either.)"""
    def wrapped(words):
        return textwrap.wrap(" ".join(words), width, break_long_words=False, break_on_hyphens=False)

    out, paragraph, fenced, structured = [], [], False, False
    for line in text.split("\n"):
        fence = line.startswith("```")
        fenced ^= fence
        if not (fenced or fence or structured or not line.strip() or NOT_PROSE.match(line)):
            paragraph.append(line.strip())
            continue
        out += wrapped(paragraph) + [line]
        paragraph, structured = [], bool(line.strip()) and not fenced and not fence
    return "\n".join(out + wrapped(paragraph))


def correct_text(root, record_path):
    """Correct text that no check may fail, on a copy of the tree: README's
    prose reflowed at 50 columns, CHANGELOG.md quoting the prompts in a
    new major version's entry, and a log that git does not track quoting
    them too (where git is here to say what it tracks)."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "tree")
        tree_copy(root, copy)
        readme = os.path.join(copy, "README.md")
        text = reflowed(read(readme))
        with open(readme, "w", encoding="utf-8") as f:
            f.write(text)
        wrapped = [match for match in BLOCK.finditer(text) if "\n" in match.group(0)]
        changelog = os.path.join(copy, "CHANGELOG.md")
        entries = read(changelog).split("\n## ", 1)
        with open(changelog, "w", encoding="utf-8") as f:
            f.write(f"{entries[0]}\n## [99.0.0] - 2099-01-01\n\n### Changed\n\n- The first prompt is now "
                    f"\"{FIRST_PROMPT.decode()}\", as before 1.0.\n\n## {entries[1]}")
        tracked = shutil.which("git") is not None
        if tracked:
            run(["git", "init", "--quiet", copy], "git init")
            run(["git", "-C", copy, "add", "--all"], "git add")
            with open(os.path.join(copy, "session.log"), "w") as f:
                f.write(f"{FIRST_PROMPT.decode()}2\n")
        said = [problem for what, problems in all_checks(copy, record_path).values() for problem in problems]
    what = (f"correct text passes: README reflowed at 50 columns ({len(wrapped)} blocks of facts broken across "
            "lines), CHANGELOG quoting the prompts" + (", a log git does not track quoting them" if tracked else
                                                       " (no git: no untracked log tried)"))
    print(f"{'FAIL' if said else 'ok  '} {what}")
    return [f"on correct text: {problem}" for problem in said]


def main():
    args = command_line(__doc__, "--record", "source")
    for what, problems in all_checks(args.source, args.record).values():
        check(what, problems)
    PROBLEMS.extend(correct_text(args.source, args.record))
    PROBLEMS.extend(planted(args.source, args.record))
    if PROBLEMS:
        fail(f"{len(PROBLEMS)} of what the documents say is not what its source says:\n  " + "\n  ".join(PROBLEMS))


if __name__ == "__main__":
    main()
