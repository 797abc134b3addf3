"""tools/check_page.py: the host's own page passes; a page that would break fails with the line named."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
HOST = ROOT / "host"
TOOL = ROOT / "tools" / "check_page.py"


def check(page, script):
    return subprocess.run([sys.executable, str(TOOL), str(page), str(script)], capture_output=True, text=True, timeout=120)


def edited(tmp_path, name, line, old, new):
    """A copy of the host's two files, with `old` replaced by `new` on line `line` of `name`."""
    for each in ("index.html", "scripts.js"):
        lines = (HOST / each).read_text().splitlines(keepends=True)
        if each == name:
            assert old in lines[line - 1]
            lines[line - 1] = lines[line - 1].replace(old, new)
        (tmp_path / each).write_text("".join(lines))
    return tmp_path / "index.html", tmp_path / "scripts.js"


def failures(done):
    return [line.strip().removeprefix("FAIL ") for line in done.stdout.splitlines() if line.startswith("  FAIL ")]


def test_host_page_passes_and_is_left_as_it_is():
    before = {name: (HOST / name).read_bytes() for name in ("index.html", "scripts.js")}
    done = check(HOST / "index.html", HOST / "scripts.js")
    assert (done.returncode, done.stderr, failures(done)) == (0, "", [])
    assert done.stdout.splitlines()[-1] == "The page will work."
    assert "  anchor A1 '<option value=\"Meridane\">Meridane</option> ' found on line 41" in done.stdout.splitlines()
    assert {name: (HOST / name).read_bytes() for name in before} == before


@pytest.mark.parametrize(
    ("name", "line", "old", "new", "expect"),
    [
        # an editor that trims trailing blanks: the menu entry's anchor no longer matches
        (
            "index.html",
            41,
            "</option> ",
            "</option>",
            "anchor A1 '<option value=\"Meridane\">Meridane</option> ' is on no line; line 41 holds it without the "
            "trailing blank: (44 blanks) '<option value=\"Meridane\">Meridane</option>'",
        ),
        # the line after A2 closes no div: the sub-menu's container stays open
        (
            "index.html",
            50,
            "</div>",
            "<br>",
            "line 50 after A2 does not close the container div that the sub-menu leaves open "
            "(expected-closing-tag-but-got-eof at column 0; line 50: (36 blanks) '<br>')",
        ),
        # the listener's line lacks the call's closing parenthesis
        ("scripts.js", 54, "});", "}", "lines 53-55 after A4 do not close the else branch"),
        # the page itself is broken elsewhere
        ("index.html", 30, "</option>", "</option><div>", "the installed page does not parse: line 30, column 108"),
        # the script's call of the sibling's toggle is gone
        ("scripts.js", 5, "toggleQuillonOptions();", "", "anchor A3 'toggleQuillonOptions();' is on no line"),
        # the script itself is broken elsewhere
        ("scripts.js", 6, "startSession);", "startSession;", "the installed script does not parse: line 7: missing ')'"),
    ],
)
def test_broken_page_fails_with_the_line_named(tmp_path, name, line, old, new, expect):
    page, script = edited(tmp_path, name, line, old, new)
    before = page.read_bytes(), script.read_bytes()
    done = check(page, script)
    assert done.returncode == 1, done.stderr
    assert any(failure.startswith(expect) for failure in failures(done)), done.stdout
    assert done.stdout.splitlines()[-1] == "The page will not work: see FAIL above."
    assert (page.read_bytes(), script.read_bytes()) == before


def test_missing_file_is_a_usage_error(tmp_path):
    done = check(tmp_path / "index.html", HOST / "scripts.js")
    assert done.returncode == 2
    assert done.stderr.splitlines()[-1].endswith(f"{tmp_path / 'index.html'}: no such file")
