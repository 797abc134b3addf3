# Types of the Menugraft installer module, for editors and type checkers. Importing the module installs
# the strategy into the host's index.html and scripts.js. PyInstaller reads the imports of a stub beside an
# extension as the extension's own: this one imports only modules that exist at run time.
import os as os
import sys as sys
from collections.abc import Collection
from typing import TypeAlias

# What open() takes.
_FilePath: TypeAlias = int | str | bytes | os.PathLike[str] | os.PathLike[bytes]

# Each inserts code_to_add after the first line that contains target_line (and the one or three lines
# after it); every Exception is caught and printed as "An error occurred: ...", and the file is left as it
# was.
def add_code_after_line(file_path: _FilePath, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: _FilePath, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: _FilePath, code_to_add: str, target_line: str) -> None: ...

# Each removes every block that starts on a line holding one of start_markers and ends where the div tags
# (in a page) or the braces (in a script) counted from there balance; errors propagate. The markers are
# walked again for every line, so a one-pass iterator would find them on the first line only.
def delete_blocks_from_html_file(file_path: _FilePath, start_markers: Collection[str]) -> None: ...
def delete_blocks_from_js_file(file_path: _FilePath, start_markers: Collection[str]) -> None: ...

# The snippets the install inserts, and where it found the host's UI files.
code1: str
code2: str
code3: str
code4: str
base_path: str
file_path_html: str
file_path_js: str
