"""The Vandrel installer: importing it adds the strategy to the host's index.html and scripts.js.

The files are those in sys._MEIPASS (a packed host's folder), else beside the module. An install step whose
text is already in place is skipped; the insertion functions called directly insert again.
"""

# Types for editors and type checkers. PyInstaller reads the imports of a stub beside an extension as the
# extension's own: this one imports only modules that exist at run time.
import os as os
import sys as sys
from collections.abc import Collection
from typing import TypeAlias

# What open() takes.
_FilePath: TypeAlias = int | str | bytes | os.PathLike[str] | os.PathLike[bytes]

def add_code_after_line(file_path: _FilePath, code_to_add: str, target_line: str) -> None:
    """Inserts code_to_add right after the first line that contains target_line.

    That line loses its line break, so the code is joined onto it: begin the code with "\n" for a line of
    its own. On "L1\nT\nL3\n" with target_line "T", code_to_add "\nX1\n" gives "L1\nT\nX1\nL3\n", and
    "X1\n" gives "L1\nTX1\nL3\n".

    Every Exception is caught and printed as "An error occurred: ..." (an anchor on no line as "Target
    line '...' not found in file. Code not added."), and the file is left as it was.
    """

def add_code_after_two_lines(file_path: _FilePath, code_to_add: str, target_line: str) -> None:
    """Inserts code_to_add after the first line that contains target_line and the line after it, and
    repeats that following line after the code.

    On "L1\nT\nL3\nL4\n" with target_line "T", code_to_add "X1\n" gives "L1\nT\nL3\nX1\nL3\nL4\n": L3
    stands before and after the code. With no line after the anchor, nothing is repeated.

    Every Exception is caught and printed as "An error occurred: ..." (an anchor on no line as "Target
    line '...' not found in file. Code not added."), and the file is left as it was.
    """

def add_code_after_three_lines(file_path: _FilePath, code_to_add: str, target_line: str) -> None:
    """Inserts code_to_add after the first line that contains target_line and the three lines after it,
    and repeats those three lines after the code.

    On "L1\nT\nL3\nL4\nL5\nL6\n" with target_line "T", code_to_add "X1\n" gives
    "L1\nT\nL3\nL4\nL5\nX1\nL3\nL4\nL5\nL6\n". With fewer than three lines after the anchor, nothing
    is repeated and the code follows the anchor directly: "L1\nT\nL3\n" gives "L1\nT\nX1\nL3\n".

    Every Exception is caught and printed as "An error occurred: ..." (an anchor on no line as "Target
    line '...' not found in file. Code not added."), and the file is left as it was.
    """

def delete_blocks_from_html_file(file_path: _FilePath, start_markers: Collection[str]) -> None:
    """Removes every block that starts on a line holding one of start_markers, to where the div tags balance.

    Errors propagate. The markers are walked again for every line, so a one-pass iterator would find them on
    the first line only.
    """

def delete_blocks_from_js_file(file_path: _FilePath, start_markers: Collection[str]) -> None:
    """Removes every block that starts on a line holding one of start_markers, to where the braces balance.

    Errors propagate. The markers are walked again for every line, so a one-pass iterator would find them on
    the first line only.
    """

code1: str
"""The menu entry the install inserts into index.html."""
code2: str
"""The double-street sub-menu the install inserts into index.html."""
code3: str
"""The toggle call the install inserts into scripts.js."""
code4: str
"""The toggle function the install inserts into scripts.js."""
base_path: str
"""The folder where the install found the host's UI files."""
file_path_html: str
"""The host's index.html in base_path."""
file_path_js: str
"""The host's scripts.js in base_path."""
