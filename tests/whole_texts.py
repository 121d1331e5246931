"""The license texts that a program's notices must carry whole, as the tests know them.

Each is known by its first and last lines and the SHA-256 of the text
from the one to the other, which the tests write down here themselves:
never the copies the build quotes (cmake/licenses), so that a copy that
is cut short or changed fails.
"""

import hashlib
import re

# name: (first line, last line, SHA-256 of the text from the first line to
# the last, with LF line ends and no white space around it).
TEXTS = {
    "the GCC Runtime Library Exception": (
        "GCC RUNTIME LIBRARY EXCEPTION", "requirements of the license of GCC.",
        "f130d9ea1a943d4c29b71d85c0dffc5d2eaa7737bb82af13a4856c508588deae"),
    "the GNU Lesser General Public License 2.1": (
        "GNU LESSER GENERAL PUBLIC LICENSE", "That's all there is to it!",
        "fc6926266b1023645b8fc4ec8709cbfed48e5bf8e3444519b4cc8fbeb8b69614"),
}
GCC_EXCEPTION = "the GCC Runtime Library Exception"
LGPL = "the GNU Lesser General Public License 2.1"


def carries(text, name):
    """Whether text, with any line ends, holds the whole of the named license text."""
    first, last, digest = TEXTS[name]
    text = text.replace("\r\n", "\n")
    for start in (match.start() for match in re.finditer(r"^[ \t]*" + re.escape(first) + "$", text, re.MULTILINE)):
        end = text.find(last, start)
        if end != -1 and hashlib.sha256(text[start:end + len(last)].strip().encode()).hexdigest() == digest:
            return True
    return False
