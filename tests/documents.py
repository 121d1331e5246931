"""Runs every terminal session a document shows against the program, and checks the documents' words.

    documents.py SOURCE -- [EMULATOR...] PROGRAM

The documents, of the source tree SOURCE, are README.md, the downloads'
READMEs (doc/README.Linux.in, doc/README.Windows.in) and the manual page
(doc/multiply.1.in): SESSIONS, the one list of the documents that show
the program's prompts. A session
is a block of a document that starts with a shell's prompt: a fenced or
indented block in the plain texts, a .nf block in the manual page (whose
bold marks and escapes are read as groff renders them). Each command in it,
after "$ ", "C:\\> " or "PS> ", is followed by what the session shows.

- "multiply" alone is the program at a terminal: each line it shows but
  the last ends with what the person typed, after a blank, and the last
  ends with the shell's prompt, which follows the result line. The
  program, given the typed lines as its input, must write exactly what
  the lines show without what was typed and without the shell's prompt.
- A POSIX shell's command ("$ ") is run by sh, with multiply on PATH (the
  program, under its emulator where it has one), and must print exactly
  the lines shown.
- PowerShell's '"TEXT" | multiply' sends TEXT and a line break to the
  program, which must write exactly the line shown.

Each document must show as many sessions as this test writes down for it
(SESSIONS), so that a session written in a form it does not read cannot
pass unchecked.

The manual page's description of the prompts is checked too: the two
prompts it quotes, then the result line, must be what the program writes
for "1 1". (tests/document_facts.py checks the rest of what the
documents say.)
"""

import argparse
import os
import re
import shlex
import tempfile

from support import Runner, fail, run, write_script

# How many sessions each document shows, by its file's name.
SESSIONS = {"README.md": 2, "doc/README.Linux.in": 2, "doc/README.Windows.in": 2, "doc/multiply.1.in": 3}
SHELL_PROMPTS = ("$ ", "C:\\> ", "PS> ")


def blocks_of_text(text):
    """The blocks of a Markdown or plain text: fenced, or indented by four."""
    blocks = [block.split("\n") for block in re.findall(r"^```[a-z]*\n(.*?)^```", text, re.MULTILINE | re.DOTALL)]
    indented = []
    for line in text.split("\n") + [""]:
        if line.startswith("    "):
            indented.append(line[4:])
        elif indented:
            blocks.append(indented)
            indented = []
    return blocks


# What groff shows for the escapes of the manual page's examples, in order:
# fonts change nothing of the text.
ROFF = [(r"\\f[BIRP]", ""), (r"\\\(aq", "'"), (r"\\\(lq", '"'), (r"\\\(rq", '"'), (r"\\-", "-"), (r"\\ ", " "),
        (r"\\e", r"\\")]


def blocks_of_manual(text):
    """The .nf blocks of a manual page, as groff shows them."""
    blocks = []
    for block in re.findall(r"^\.nf\n(.*?)^\.fi$", text, re.MULTILINE | re.DOTALL):
        lines = []
        for line in block.rstrip("\n").split("\n"):
            for escape, meant in ROFF:
                line = re.sub(escape, meant, line)
            lines.append(line)
        blocks.append(lines)
    return blocks


def sessions(path):
    """(prompt, command, shown lines) of each session of the document."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = blocks_of_manual(text) if path.endswith(".1.in") else blocks_of_text(text)
    found = []
    for lines in blocks:
        while lines and not lines[-1].strip():
            lines = lines[:-1]
        if not lines or not lines[0].startswith(SHELL_PROMPTS):
            continue
        for line in lines:
            prompt = next((p for p in SHELL_PROMPTS if line.startswith(p)), None)
            if prompt:
                found.append((prompt, line[len(prompt):], []))
            else:
                found[-1][2].append(line)
    return found


class Program:
    """The program under test, as documents run it."""

    def __init__(self, command, scratch):
        self.runner = Runner(command)
        # multiply on PATH, for a shell: the program, under its emulator.
        directory = os.path.join(scratch, "bin")
        os.makedirs(directory)
        write_script(os.path.join(directory, "multiply"),
                     "#!/bin/sh\nexec " + " ".join(shlex.quote(part) for part in command) + ' "$@"\n')
        self.path = directory + os.pathsep + os.environ["PATH"]

    def writes(self, data):
        done = run(self.runner.command, "the program", data=data.encode(), text=False, runner=self.runner)
        return done.stdout.decode(errors="replace")

    def shell(self, command):
        done = run(["sh", "-c", command], f"sh -c {command}", check=False, env=dict(os.environ, PATH=self.path),
                   timeout=self.runner.timeout * 4)
        return done.stdout


def described_prompts(path):
    """The prompts the manual page's description quotes: after "writes the
    prompt", between groff's quotes, its escaped blanks as blanks."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [quoted.replace("\\ ", " ") for quoted in re.findall(r"writes the prompt\n\.RB \\\(lq (.*?) \\\(rq", text)]


def check(program, prompt, command, shown):
    """The problem with the session, or None."""
    if command == "multiply":
        if not shown:
            return "it shows nothing of the program"
        typed = [line.rsplit(" ", 1)[1] if " " in line else "" for line in shown[:-1]]
        if not all(typed) or not shown[-1].endswith(prompt.rstrip()):
            return "each line but the last must end with what was typed, and the last with the shell's prompt"
        expected = "".join(line[:-len(word)] for line, word in zip(shown, typed)) + shown[-1][:-len(prompt.rstrip())]
        written = program.writes("".join(word + "\n" for word in typed))
    elif prompt == "PS> ":
        piped = re.fullmatch(r'"(.*)" \| multiply', command)
        if not piped:
            return "it is not a PowerShell command this test can run"
        expected = "\n".join(shown)
        written = program.writes(piped.group(1) + "\n")
    elif prompt == "$ ":
        expected = "".join(line + "\n" for line in shown)
        written = program.shell(command)
    else:
        return "it is not a command this test can run"
    if written != expected:
        return f"the program writes {written!r}, and the document shows {expected!r}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", metavar="SOURCE")
    parser.add_argument("command", nargs="+", metavar="[EMULATOR...] PROGRAM")
    args = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        program = Program(args.command, scratch)
        for name in SESSIONS:
            path = os.path.join(args.source, name)
            if path.endswith(".1.in"):
                described = described_prompts(path)
                written = program.writes("1 1\n")
                if len(described) != 2 or "".join(described) + "1*1=1" != written:
                    problems.append(f"{os.path.basename(path)} describes the prompts {described}, and the program "
                                    f"writes {written!r} for '1 1'")
                print(f"{'FAIL' if problems and problems[-1].startswith(os.path.basename(path)) else 'ok  '} "
                      f"{os.path.basename(path)} describes the prompts {described}")
            found = sessions(path)
            if len(found) != SESSIONS.get(name):
                problems.append(f"{name} shows {len(found)} sessions that this test reads, not {SESSIONS.get(name)}")
            for prompt, line, shown in found:
                problem = check(program, prompt, line, shown)
                print(f"{'FAIL' if problem else 'ok  '} {name}: {prompt}{line}" + (f"\n     {problem}" if problem else ""))
                if problem:
                    problems.append(f"{name}: {prompt}{line}: {problem}")
        program.runner.report()
    if problems:
        fail(f"{len(problems)} of what the documents show or say is not what the program does, or not true:\n  "
             + "\n  ".join(problems))


if __name__ == "__main__":
    main()
