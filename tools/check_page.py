#!/usr/bin/env python3
"""Checks a host's page before it ships: would importing Menugraft give it a working Vandrel menu?

    tools/check_page.py INDEX_HTML SCRIPTS_JS

The install runs on copies of the two files in a scratch folder; the files themselves are only read. For
each of the four anchor lines the check says whether it was found, verbatim (the line must contain the
anchor, blanks included), and for the two insertions that copy lines after their anchor, whether those lines
close what the inserted text leaves open: the line after A2 must close the sub-menu's container `div`, the
three lines after A4 the `else` branch, the listener with its `addEventListener` call, and the function.
Then the installed page must parse without errors (html5lib, the HTML standard's parser) and the installed
script too (tree-sitter's JavaScript grammar). Exit status 0 only when all of that holds; 1 when the page
would not work, with the line that breaks it named; 2 for a usage error.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path
from typing import NamedTuple

import html5lib
import tree_sitter
import tree_sitter_javascript


class Anchor(NamedTuple):
    name: str
    text: str
    copied: int  # lines after the anchor that the insertion repeats after its text
    closes: str  # what those lines must close


PAGE_ANCHORS = (
    Anchor("A1", '<option value="Meridane">Meridane</option> ', 0, ""),
    Anchor(
        "A2",
        " " * 40 + '<input type="number" id="tollovar_center_input" name="tollovar_center" '
        'placeholder="Your lucky number" min="1" max="36">',
        1,
        "the container div that the sub-menu leaves open",
    ),
)
SCRIPT_ANCHORS = (
    Anchor("A3", "toggleQuillonOptions();", 0, ""),
    Anchor(
        "A4",
        'tollovarInput.value = "";',
        3,
        "the else branch, the listener with its addEventListener call, and the function that the toggle function leaves open",
    ),
)

INSTALL = """
import json, sys
sys._MEIPASS = {folder!r}
import Menugraft
with open({snippets!r}, "w") as file:
    json.dump([Menugraft.code2, Menugraft.code4], file)
"""


def shown(text):
    """An anchor or a line as it stands, its blanks visible: leading blanks counted, the rest quoted."""
    stripped = text.lstrip(" ")
    lead = len(text) - len(stripped)
    return (f"({lead} blanks) " if lead else "") + repr(stripped)


def find(lines, text):
    """The index of the first line that contains `text`, or None."""
    return next((i for i, line in enumerate(lines) if text in line), None)


def near_miss(lines, anchor):
    """Why a line that holds the anchor's words does not match it, or None."""
    core = anchor.strip()
    i = find(lines, core)
    if i is None:
        return None
    line = lines[i].rstrip("\n")
    if anchor.endswith(" ") and not line.endswith(anchor[len(anchor.rstrip()) :]) and line.endswith(core):
        return f"line {i + 1} holds it without the trailing blank: {shown(line)}"
    return f"line {i + 1} holds it with other blanks around it: {shown(line)}"


def first_js_error(node):
    """The first node of a tree-sitter tree that is an error or a missing token."""
    if node.is_error or node.is_missing:
        return node
    for child in node.children:
        if child.has_error:
            found = first_js_error(child)
            if found is not None:
                return found
    return None


class Check:
    """Collects what is found, line by line, and whether everything holds."""

    def __init__(self, out):
        self.out = out
        self.ok = True

    def good(self, text):
        print(f"  {text}", file=self.out)

    def bad(self, text):
        self.ok = False
        print(f"  FAIL {text}", file=self.out)


def javascript():
    return tree_sitter.Parser(tree_sitter.Language(tree_sitter_javascript.language()))


def closes_html(snippet, following):
    """The parse error, or None, of the sub-menu followed by the copied line, inside a div."""
    parser = html5lib.HTMLParser()
    parser.parseFragment(snippet + following, container="div")
    if not parser.errors:
        return None
    (line, column), code, _ = parser.errors[0]
    return line, f"{code} at column {column}"


def closes_js(snippet, following):
    """The parse error, or None, of the toggle function followed by the copied lines, as a whole program."""
    tree = javascript().parse((snippet + following).encode())
    error = first_js_error(tree.root_node)
    if error is None:
        return None
    line = error.start_point.row + 1
    what = f"missing {error.type!r}" if error.is_missing else "unexpected text"
    return line, what


def check_copied(check, lines, i, anchor, snippet, closes):
    """Whether the lines the insertion copies after the anchor close what its text leaves open."""
    following = lines[i + 1 : i + 1 + anchor.copied]
    if len(following) < anchor.copied:
        check.bad(f"the insertion copies {anchor.copied} line(s) after {anchor.name}, but the file ends before them")
        return
    span = f"line {i + 2}" if anchor.copied == 1 else f"lines {i + 2}-{i + 1 + anchor.copied}"
    error = closes(snippet, "".join(following))
    if error is None:
        verb = "closes" if anchor.copied == 1 else "close"
        check.good(f"{span} after it {verb} {anchor.closes}: " + ", ".join(shown(line.rstrip("\n")) for line in following))
        return
    # The error's line within the snippet and the copied lines, as a line of the host's file.
    # The error's line within the snippet and the copied lines, as a line of the host's file; one found at
    # the end (a block still open) is the last copied line's.
    row, what = error
    last = i + 1 + anchor.copied
    at = min(i + 1 + row - snippet.count("\n"), last) if row > snippet.count("\n") else last
    verb = "does not close" if anchor.copied == 1 else "do not close"
    text = shown(lines[at - 1].rstrip("\n"))
    check.bad(f"{span} after {anchor.name} {verb} {anchor.closes} ({what}; line {at}: {text})")


def check_anchors(check, name, lines, anchors, snippets, closes):
    print(f"{name}:", file=check.out)
    for anchor in anchors:
        i = find(lines, anchor.text)
        if i is None:
            why = near_miss(lines, anchor.text)
            check.bad(f"anchor {anchor.name} {shown(anchor.text)} is on no line" + (f"; {why}" if why else ""))
            continue
        check.good(f"anchor {anchor.name} {shown(anchor.text)} found on line {i + 1}")
        if anchor.copied:
            check_copied(check, lines, i, anchor, snippets[anchor.name], closes)


def check_parses(check, page, script):
    parser = html5lib.HTMLParser()
    parser.parse(page)
    page_lines = page.splitlines()
    if parser.errors:
        for (line, column), code, _ in parser.errors[:5]:
            text = page_lines[line - 1] if 0 < line <= len(page_lines) else ""
            check.bad(f"the installed page does not parse: line {line}, column {column}: {code}: {shown(text)}")
    else:
        check.good("the installed page parses without errors (html5lib)")
    error = first_js_error(javascript().parse(script.encode()).root_node)
    if error is not None:
        line = error.start_point.row + 1
        script_lines = script.splitlines()
        text = script_lines[line - 1] if line <= len(script_lines) else ""
        what = f"missing {error.type!r}" if error.is_missing else "unexpected text"
        check.bad(f"the installed script does not parse: line {line}: {what}: {shown(text)}")
    else:
        check.good("the installed script parses without errors (tree-sitter JavaScript)")


def install(page, script, scratch):
    """Imports Menugraft in a fresh interpreter with copies of the two files; its printed lines, snippets."""
    shutil.copyfile(page, scratch / "index.html")
    shutil.copyfile(script, scratch / "scripts.js")
    done = subprocess.run(
        [sys.executable, "-c", INSTALL.format(folder=str(scratch), snippets=str(scratch / "snippets.json"))],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "XDG_STATE_HOME": str(scratch / "state"), "LOCALAPPDATA": str(scratch / "state")},
    )
    if done.returncode != 0:
        raise SystemExit(f"check_page.py: importing Menugraft failed:\n{textwrap.indent(done.stderr, '  ')}")
    code2, code4 = json.loads((scratch / "snippets.json").read_text())
    return done.stdout, code2, code4


def check_page(page, script, out=sys.stdout):
    """Runs every check; True when the page will work."""
    check = Check(out)
    page_text, script_text = Path(page).read_text(), Path(script).read_text()
    with tempfile.TemporaryDirectory(prefix="check-page-") as scratch:
        printed, code2, code4 = install(page, script, Path(scratch))
        installed_page = (Path(scratch) / "index.html").read_text()
        installed_script = (Path(scratch) / "scripts.js").read_text()
    check_anchors(check, page, page_text.splitlines(keepends=True), PAGE_ANCHORS, {"A2": code2}, closes_html)
    check_anchors(check, script, script_text.splitlines(keepends=True), SCRIPT_ANCHORS, {"A4": code4}, closes_js)
    print("the install, into a copy:", file=out)
    if printed:
        for line in printed.splitlines():
            check.bad(f"it printed: {line}")
    else:
        check.good("silent, as a complete install is")
    check_parses(check, installed_page, installed_script)
    print("The page will work." if check.ok else "The page will not work: see FAIL above.", file=out)
    return check.ok


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("index_html", metavar="INDEX_HTML", type=Path)
    parser.add_argument("scripts_js", metavar="SCRIPTS_JS", type=Path)
    args = parser.parse_args(argv)
    for path in (args.index_html, args.scripts_js):
        if not path.is_file():
            parser.error(f"{path}: no such file")
    return 0 if check_page(args.index_html, args.scripts_js) else 1


if __name__ == "__main__":
    sys.exit(main())
