"""What each kind of program of multiply's carries and is licensed under, as the tests write it down.

A program is multiply's own code (MIT) with the runtime code the link
puts into it: on Linux, in every form, libgcc's part of the GCC runtime
and either the C library's start files or the whole C library, both
under the LGPL 2.1 or later; on Windows the GCC runtime and mingw-w64's
runtime. Each package's license field must say so, in its format's
words; these are the SPDX terms, ANDed. A Linux program's notices name
what its form carries (NOTICES_OF_FORM), whatever the flags it was
built with.
"""

GCC = "GPL-3.0-or-later WITH GCC-exception-3.1"
LINUX = ["MIT", GCC, "LGPL-2.1-or-later"]
WINDOWS = ["MIT", GCC, "ZPL-2.1", "LicenseRef-Lucent", "LicenseRef-David-Gay"]
# The sections of a Linux program's notices, by its form.
NOTICES_OF_FORM = {
    "shared": ["The GCC runtime libraries: libgcc", "The GNU C Library's start files"],
    "runtime": ["The GCC runtime libraries: libstdc++ and libgcc", "The GNU C Library's start files"],
    "static": ["The GCC runtime libraries: libstdc++ and libgcc", "The GNU C Library"],
}
# The same of a Linux program, as a Debian copyright file names them.
DEBIAN_LINUX = "Expat and GPL-3+ with GCC-Runtime-3.1 exception and LGPL-2.1+"


def debian_program_license(copyright_text, installed_as):
    """The License of the paragraph of a Debian copyright file whose Files
    is the program's installed path."""
    for paragraph in copyright_text.split("\n\n"):
        fields = dict(line.split(": ", 1) for line in paragraph.split("\n") if ": " in line and line[0] != " ")
        if fields.get("Files") == installed_as:
            return fields.get("License")
    return None


def expression(terms):
    """The terms as one SPDX expression."""
    return " AND ".join(terms)
