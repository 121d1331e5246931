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
- doc/building.md's hardening: its table is the one the hardening test
  checks (tests/hardening.py), and the flags it says the Linux programs
  are compiled with are those harden() asks for (the record's);
- README names the folders the Windows installer puts the program in
  (the record's);
- the prompts stand in no file of the tree but the program, the tests'
  one copy of them (tests/model.py) and the documents whose sessions
  tests/documents.py runs against the program;
- doc/testing.md's table of labels names, in each label's row, every
  test the build declares with that label (the record's tests; a static
  program's tests, static/<test>, by their test's name).
"""

import fnmatch
import json
import os
import re
import sys

import hardening
from support import command_line, fail, run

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


def hardening_flags(building, asked):
    """building.md's flags of the Linux programs against what harden() asks for."""
    said = re.search(r"The Linux programs are also compiled with (.*?),\s+but", building, re.DOTALL)
    flags = sorted(re.findall(r"`([^`]+)`", said.group(1))) if said else []
    wanted = sorted([*asked["compile"], asked["fortify"]])
    if flags != wanted:
        return [f"doc/building.md says the Linux programs are compiled with {flags}; harden() asks for {wanted}"]
    return []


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
PROMPTS_STAND_IN = ["src/main.cpp", "tests/model.py", "README.md", "doc/README.Linux.in", "doc/README.Windows.in",
                    "doc/multiply.1.in"]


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


def main():
    args = command_line(__doc__, "--record", "source")
    root = args.source
    with open(args.record) as f:
        record = json.load(f)
    project = record["project"]
    with open(os.path.join(root, "cmake", "toolchains", "packages.lock.json")) as f:
        lock = json.load(f)
    pages = markdown(root)
    readme, building = read(os.path.join(root, "README.md")), read(os.path.join(root, "doc", "building.md"))
    check(f"the relative links of the {len(pages)} Markdown files", broken_links(root, pages))
    check(f"the current version of the documents, {project['version']}, and doc/relinking.md's C library",
          versions(root, project["version"], lock))
    check("README's addresses of the project", addresses(readme, project))
    check("doc/building.md's hardening table is the one tests/hardening.py checks",
          [] if hardening.table() in building else [f"doc/building.md's hardening table is not\n{hardening.table()}"])
    check("doc/building.md's hardening flags are those harden() asks for", hardening_flags(building, project["hardening"]))
    check("README's Windows folders", [f"README does not name {folder}" for folder in project["windows_folders"]
                                       if f"`{folder}`" not in readme])
    check("the prompts stand only in the program, tests/model.py and the documents of sessions", prompt_copies(root))
    check(f"doc/testing.md's label table names the {len(record['tests'])} tests of this build",
          labels(read(os.path.join(root, "doc", "testing.md")), record["tests"]))
    if PROBLEMS:
        fail(f"{len(PROBLEMS)} of what the documents say is not what its source says:\n  " + "\n  ".join(PROBLEMS))


if __name__ == "__main__":
    main()
