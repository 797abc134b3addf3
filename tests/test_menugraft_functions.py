"""The exported functions of Menugraft: anchored insertion, marked block removal, argument binding, rewrites.

Importing Menugraft runs its install, so every case runs in a fresh interpreter whose install finds no files.
"""

import contextlib
import json
import os
import stat
import subprocess
import sys
import textwrap
from typing import NamedTuple

import pytest

from conftest import run_python

INSERTERS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"

CALL = """
import contextlib, io, json, sys, traceback
# An empty folder for the install at import, so that it finds nothing to edit.
sys._MEIPASS = {nowhere!r}
with contextlib.redirect_stdout(io.StringIO()):
    import Menugraft
{setup}
printed = io.StringIO()
result = error = None
with contextlib.redirect_stdout(printed):
    try:
        result = repr(Menugraft.{function}(*{args!r}, **{kwargs!r}))
    except BaseException as exc:
        error = [type(exc).__name__, str(exc), [[e.name, e.filename] for e in traceback.extract_tb(exc.__traceback__)]]
print(json.dumps({{"printed": printed.getvalue(), "result": result, "error": error}}))
"""


class Outcome(NamedTuple):
    printed: str
    result: str | None
    error: list | None


def call(tmp_path, function, *args, setup="", keywords=None, env=None):
    """Calls Menugraft.<function>(*args, **keywords); keywords may hold what a call site cannot spell."""
    nowhere = tmp_path / "nowhere"
    nowhere.mkdir(exist_ok=True)
    code = CALL.format(nowhere=str(nowhere), setup=textwrap.dedent(setup), function=function, args=args, kwargs=keywords or {})
    completed = run_python(code, cwd=tmp_path, fakes=False, env=env)
    assert completed.returncode == 0, completed.stderr
    return Outcome(**json.loads(completed.stdout))


def on_disk(text):
    """The bytes of a text as the platform's text mode writes it."""
    return text.replace("\n", os.linesep).encode()


@pytest.fixture
def folder(tmp_path):
    """The folder of the edited file, kept apart so that a stray temporary file shows."""
    path = tmp_path / "ui"
    path.mkdir()
    return path


def make_file(folder, content):
    path = folder / "file.txt"
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    return path


class Raw(str):
    """An argument written into the called code as it is, for a value that repr() cannot spell."""

    def __repr__(self):
        return str(self)


SIX = "a\nANCHOR\nb\nc\nd\ne\n"
X = "\nX\n"
ONE, TWO, THREE = INSERTERS


@pytest.mark.parametrize(
    ("function", "content", "code", "target", "expect"),
    [
        # the six-line example
        (ONE, SIX, X, "ANCHOR", "a\nANCHOR\nX\nb\nc\nd\ne\n"),
        (TWO, SIX, X, "ANCHOR", "a\nANCHOR\nb\n\nX\nb\nc\nd\ne\n"),
        (THREE, SIX, X, "ANCHOR", "a\nANCHOR\nb\nc\nd\n\nX\nb\nc\nd\ne\n"),
        # a second call inserts again, ahead of the first copy
        (ONE, "a\nANCHOR\nX\nb\nc\nd\ne\n", X, "ANCHOR", "a\nANCHOR\nX\nX\nb\nc\nd\ne\n"),
        # only the first matching line counts; a match may lie inside a longer line
        (ONE, "ANCHOR 1\nANCHOR 2\n", X, "ANCHOR", "ANCHOR 1\nX\nANCHOR 2\n"),
        (ONE, "xxANCHORyy\nb\n", X, "ANCHOR", "xxANCHORyy\nX\nb\n"),
        (TWO, "a\nxxANCHORyy\nANCHOR\n", X, "ANCHOR", "a\nxxANCHORyy\nANCHOR\n\nX\nANCHOR\n"),
        # blanks of the anchor take part; the empty anchor matches the first line
        (ONE, "ANCHOR\n ANCHOR \n", X, " ANCHOR ", "ANCHOR\n ANCHOR \nX\n"),
        (ONE, "a\nb\n", X, "", "a\nX\nb\n"),
        # the anchor on the last line, with and without its line break
        (ONE, "a\nANCHOR", X, "ANCHOR", "a\nANCHOR\nX\n"),
        (TWO, "a\nANCHOR", X, "ANCHOR", "a\nANCHOR\nX\n"),
        (THREE, "a\nANCHOR", X, "ANCHOR", "a\nANCHOR\nX\n"),
        (TWO, "a\nANCHOR\n", X, "ANCHOR", "a\nANCHOR\n\nX\n"),
        # the three-line form copies only when three lines follow
        (THREE, "ANCHOR\nb\nc\n", X, "ANCHOR", "ANCHOR\n\nX\nb\nc\n"),
        (THREE, "ANCHOR\nb\n", X, "ANCHOR", "ANCHOR\n\nX\nb\n"),
        (THREE, "ANCHOR\nb\nc\nd", X, "ANCHOR", "ANCHOR\nb\nc\nd\nX\nb\nc\nd"),
        # no line breaks of its own around the text
        (ONE, "a\nANCHOR\nb\n", "X", "ANCHOR", "a\nANCHORXb\n"),
        (TWO, "ANCHOR\nb\nc\n", "X", "ANCHOR", "ANCHOR\nb\nXb\nc\n"),
        # every line ending is read as one line feed and written as the platform's separator
        (ONE, "a\r\nANCHOR\r\nb\r\n", X, "ANCHOR", "a\nANCHOR\nX\nb\n"),
        (TWO, "a\rANCHOR\rb", X, "ANCHOR", "a\nANCHOR\nb\nX\nb"),
    ],
)
def test_insertion(tmp_path, folder, function, content, code, target, expect):
    path = make_file(folder, content)
    outcome = call(tmp_path, function, str(path), code, target)
    assert outcome == Outcome(printed="", result="None", error=None)
    assert path.read_bytes() == on_disk(expect)
    assert list(folder.iterdir()) == [path]


def not_found(target):
    return f"Target line '{target}' not found in file. Code not added.\n"


FORMATTED = """
class Anchor(str):
    def __format__(self, spec):
        return "formatted"
"""


@pytest.mark.parametrize("function", INSERTERS)
def test_not_found_message_formats_the_anchor(tmp_path, folder, function):
    # As an f-string shows it: format(), which a str subclass may answer differently from str().
    path = make_file(folder, SIX)
    outcome = call(tmp_path, function, str(path), X, Raw('Anchor("ZZZ")'), setup=FORMATTED)
    assert outcome == Outcome(not_found("formatted"), "None", None)
    assert path.read_bytes() == SIX.encode()


@pytest.mark.parametrize("function", INSERTERS)
@pytest.mark.parametrize(
    ("content", "code", "target", "printed"),
    [
        # the file keeps its bytes, line endings included
        pytest.param("a\r\nb\r\n", X, "ZZZ", not_found("ZZZ"), id="absent"),
        pytest.param("", X, "", not_found(""), id="empty-file"),
        pytest.param("", X, 5, not_found("5"), id="empty-file-int-anchor"),
        pytest.param(
            SIX, X, 5, "An error occurred: 'in <string>' requires string as left operand, not int\n", id="int-anchor"
        ),
        # the text is written last: a failure then leaves the old content and no temporary file
        pytest.param(SIX, 5, "ANCHOR", "An error occurred: write() argument must be str, not int\n", id="int-text"),
        pytest.param(SIX, [X], "ANCHOR", "An error occurred: write() argument must be str, not list\n", id="list-text"),
    ],
)
def test_insertion_that_changes_nothing(tmp_path, folder, function, content, code, target, printed):
    path = make_file(folder, content)
    outcome = call(tmp_path, function, str(path), code, target)
    assert outcome == Outcome(printed=printed, result="None", error=None)
    assert path.read_bytes() == content.encode()
    assert list(folder.iterdir()) == [path]


@pytest.mark.parametrize("function", INSERTERS)
def test_missing_file_is_reported_and_not_created(tmp_path, folder, function):
    path = folder / "missing.html"
    outcome = call(tmp_path, function, str(path), X, "ANCHOR")
    assert outcome == Outcome(f"An error occurred: [Errno 2] No such file or directory: {str(path)!r}\n", "None", None)
    assert list(folder.iterdir()) == []


def test_undecodable_file_is_reported_and_kept(tmp_path, folder):
    content = b"a\nANCHOR \xff\xfe\x80\n"
    path = make_file(folder, content)
    outcome = call(tmp_path, ONE, str(path), X, "ANCHOR")
    assert outcome.printed.startswith("An error occurred: ") and "codec can't decode" in outcome.printed
    assert (outcome.result, outcome.error) == ("None", None)
    assert path.read_bytes() == content


# Menugraft.open takes the built-in's place for the module's functions, as a module global would in Python.
FAULTY_OPEN = """
import builtins, errno
class Fault(Exception):
    pass
def faulty_open(file, mode="r", *args, **kwargs):
    handle = builtins.open(file, mode, *args, **kwargs)
    if mode != "w":
        return handle
    if {when!r} == "open":
        handle.close()
        raise {fault}
    real_writelines = handle.writelines
    def writelines(lines):
        real_writelines(lines[:1])
        raise {fault}
    handle.writelines = writelines
    return handle
Menugraft.open = faulty_open
"""


@pytest.mark.parametrize("when", ["open", "write"])
@pytest.mark.parametrize(
    ("fault", "printed", "propagated"),
    [
        ("OSError(errno.ENOSPC, 'No space left on device')", "An error occurred: [Errno 28] No space left on device\n", None),
        ("Fault('disk gone')", "An error occurred: disk gone\n", None),
        ("KeyboardInterrupt", "", ["KeyboardInterrupt", ""]),
        ("SystemExit(3)", "", ["SystemExit", "3"]),
    ],
)
@pytest.mark.parametrize("function", [ONE, THREE])
def test_failed_write_keeps_the_file(tmp_path, folder, function, when, fault, printed, propagated):
    path = make_file(folder, SIX)
    outcome = call(tmp_path, function, str(path), X, "ANCHOR", setup=FAULTY_OPEN.format(when=when, fault=fault))
    assert outcome.printed == printed
    if propagated is None:
        assert (outcome.result, outcome.error) == ("None", None)
    else:
        kind, text, entries = outcome.error
        assert [kind, text] == propagated
        # An interrupt or exit request passes the function, which adds its entry.
        assert [f"Menugraft.{function}", "menugraft/insert.cpp"] in entries
    assert path.read_bytes() == SIX.encode()
    assert list(folder.iterdir()) == [path]


def test_rewrite_keeps_a_symbolic_link_and_edits_its_target(tmp_path, folder):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    target = make_file(elsewhere, SIX)
    link = folder / "index.html"
    link.symlink_to(target)
    outcome = call(tmp_path, ONE, str(link), X, "ANCHOR")
    assert outcome == Outcome("", "None", None)
    assert link.is_symlink() and link.resolve() == target
    assert target.read_bytes() == on_disk("a\nANCHOR\nX\nb\nc\nd\ne\n")
    assert (list(folder.iterdir()), list(elsewhere.iterdir())) == ([link], [target])


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755])
@pytest.mark.parametrize("function", [ONE, HTML])
def test_rewrite_keeps_the_permission_bits(tmp_path, folder, function, mode):
    path = make_file(folder, SIX)
    path.chmod(mode)
    args = (X, "ANCHOR") if function == ONE else (["ANCHOR"],)
    assert call(tmp_path, function, str(path), *args).error is None
    assert stat.S_IMODE(path.stat().st_mode) == mode
    assert path.read_bytes() != SIX.encode()


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root may write a read-only file")
def test_read_only_file_is_not_replaced(tmp_path, folder):
    path = make_file(folder, SIX)
    path.chmod(0o444)
    outcome = call(tmp_path, ONE, str(path), X, "ANCHOR")
    assert outcome.printed == f"An error occurred: [Errno 13] Permission denied: {str(path)!r}\n"
    assert path.read_bytes() == SIX.encode()
    assert list(folder.iterdir()) == [path]


@pytest.mark.parametrize(
    ("function", "markers", "content", "expect"),
    [
        # nothing marked: the same lines, in the platform's line endings
        (HTML, ["zzz"], "<div>\r\n<p>x</p>\r\n</div>", "<div>\n<p>x</p>\n</div>"),
        # a marked line without an opening tag, or opened and closed on that line, goes alone
        (HTML, ['value="V"'], '<select>\n<option value="V">V</option>\n</select>\n', "<select>\n</select>\n"),
        (HTML, ["id=m"], "a\n<div id=m>x</div>\nb\n", "a\nb\n"),
        # a nested element goes with its block; more closing tags end it
        (HTML, ["id=m"], "a\n<div id=m>\n<div>\n</div>\n</div>\nb\n", "a\nb\n"),
        (HTML, ["id=m"], "<div id=m>\n</div></div>\nb\n</div>\n", "b\n</div>\n"),
        # a second marker restarts the count at its line
        (HTML, ["id=m", "m2"], "<div id=m>\n<div>\n<span m2>\n</div>\nb\n", "</div>\nb\n"),
        (HTML, ["id=m", "m2"], "<div id=m>\n<span m2><div>\n</div>\n</div>\nb\n", "</div>\nb\n"),
        # a block that never balances runs to the end; lines outside a block are not counted
        (HTML, ["id=m"], "a\n<div id=m>\n<div>\n</div>\nb\n", "a\n"),
        (HTML, ["id=m"], "</div>\n<div id=m>\n</div>\nb\n", "</div>\nb\n"),
        # purely textual counting: a longer tag name and a comment count
        (HTML, ["id=m"], "<div id=m>\n<divider>\n</div>\nb\n</div>\nc\n", "c\n"),
        (HTML, ["id=m"], "<div id=m>\n<!-- </div> -->\nb\n", "b\n"),
        # the empty marker is in every line; any collection of strings serves, walked afresh for each line
        (HTML, [""], "a\nb\n", ""),
        (HTML, ("q", "z"), "a\nxyz\n", "a\n"),
        (JS, {"f("}, "a();\nf();\n", "a();\n"),
        # a generator is walked once, on the first line: later lines meet no marker
        (HTML, Raw("(m for m in ['x'])"), "x\nx\n", "x\n"),
        (HTML, Raw("(m for m in ['x'])"), "a\nx\n", "a\nx\n"),
        # an empty file is rewritten empty without looking at the markers
        (HTML, 5, "", ""),
        (JS, [5], "", ""),
        # script blocks: "} else {" never ends a block, and alone it is a one-line block
        (JS, ["function f"], "function f() {\n  if (x) {\n  } else {\n  }\n}\nkeep\n", "keep\n"),
        (JS, ["else"], "if (x) {\n} else {\ny\n}\n", "if (x) {\ny\n}\n"),
        (JS, ["f("], "a();\nf();\nb();\n", "a();\nb();\n"),
        (JS, ["var s"], "var s = '{';\nkeep\n", ""),
        (JS, ["f"], "f {\n}\n}\nx\n", "}\nx\n"),
    ],
)
def test_removal(tmp_path, folder, function, markers, content, expect):
    path = make_file(folder, content)
    assert call(tmp_path, function, str(path), markers) == Outcome("", "None", None)
    assert path.read_bytes() == on_disk(expect)
    assert list(folder.iterdir()) == [path]


# Lines whose count() answers whatever number the case gives for the opening token, and 0 for the closing.
COUNTING_OPEN = """
import builtins
class Line(str):
    def count(self, token, *args):
        return {opened} if token == {opening!r} else 0
class Lines:
    def __init__(self, file):
        self.file = file
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        self.file.close()
    def readlines(self):
        return [Line(line) for line in self.file.readlines()]
def counting_open(file, mode="r", *args, **kwargs):
    handle = builtins.open(file, mode, *args, **kwargs)
    return Lines(handle) if mode == "r" else handle
Menugraft.open = counting_open
"""


@pytest.mark.parametrize(
    ("function", "opening", "opened"),
    [
        # two lines' counts overflow a 64-bit balance, which then turns negative and ends the block
        (HTML, "<div", 2**62),
        (JS, "{", 2**62),
        # a count beyond 64 bits at once
        (HTML, "<div", 2**64),
        # a number that is no int still counts as Python adds it
        (JS, "{", 0.5),
    ],
)
def test_removal_counts_with_python_numbers(tmp_path, folder, function, opening, opened):
    path = make_file(folder, "keep\nstart\nx\ny\n")
    setup = COUNTING_OPEN.format(opened=opened, opening=opening)
    assert call(tmp_path, function, str(path), ["start"], setup=setup) == Outcome("", "None", None)
    # The balance only grows from the start line on: the block runs to the end of the file.
    assert path.read_bytes() == on_disk("keep\n")


@pytest.mark.parametrize("function", [HTML, JS])
@pytest.mark.parametrize(
    ("markers", "kind", "message"),
    [
        ([5], "TypeError", "'in <string>' requires string as left operand, not int"),
        (["zzz", None], "TypeError", "'in <string>' requires string as left operand, not NoneType"),
        (5, "TypeError", "'int' object is not iterable"),
    ],
)
def test_removal_with_bad_markers_raises_and_keeps_the_file(tmp_path, folder, function, markers, kind, message):
    content = "a\r\n<div>{\r\n"
    path = make_file(folder, content)
    outcome = call(tmp_path, function, str(path), markers)
    assert (outcome.printed, outcome.result) == ("", None)
    assert outcome.error[:2] == [kind, message]
    assert outcome.error[2][-1] == [f"Menugraft.{function}", "menugraft/remove.cpp"]
    assert path.read_bytes() == content.encode()
    assert list(folder.iterdir()) == [path]


@pytest.mark.parametrize("function", [HTML, JS])
@pytest.mark.parametrize(("markers", "kind"), [("id=m", "str"), (b"id=m", "bytes"), (Raw("bytearray(b'x')"), "bytearray")])
@pytest.mark.parametrize("exists", [True, False], ids=["file", "missing-file"])
def test_one_string_as_the_markers_is_refused_before_the_file_is_opened(tmp_path, folder, function, markers, kind, exists):
    # Walked character by character, one string would empty the file; a missing file shows the refusal
    # comes first.
    path = make_file(folder, "<div id=m>\nkeep\n") if exists else folder / "missing.html"
    outcome = call(tmp_path, function, str(path), markers)
    assert outcome.error[:2] == ["TypeError", f"{function}() start_markers must be a collection of strings, not {kind}"]
    assert outcome.error[2][-1][0] == f"Menugraft.{function}"
    assert list(folder.iterdir()) == ([path] if exists else [])
    if exists:
        assert path.read_text() == "<div id=m>\nkeep\n"


@pytest.mark.parametrize("function", [HTML, JS])
def test_removal_from_a_missing_file_raises(tmp_path, folder, function):
    path = folder / "missing.js"
    outcome = call(tmp_path, function, str(path), ["x"])
    assert outcome.error[:2] == ["FileNotFoundError", f"[Errno 2] No such file or directory: {str(path)!r}"]
    assert [f"Menugraft.{function}", "menugraft/remove.cpp"] in outcome.error[2]
    assert list(folder.iterdir()) == []


@pytest.mark.parametrize(
    ("function", "args", "kwargs", "message"),
    [
        # too many, or too few without keywords
        (ONE, ("F", X, "A", "extra"), {}, "add_code_after_line() takes exactly 3 positional arguments (4 given)"),
        (ONE, ("F", X), {}, "add_code_after_line() takes exactly 3 positional arguments (2 given)"),
        (TWO, (), {}, "add_code_after_two_lines() takes exactly 3 positional arguments (0 given)"),
        (HTML, ("F",), {}, "delete_blocks_from_html_file() takes exactly 2 positional arguments (1 given)"),
        (JS, ("F", [], []), {}, "delete_blocks_from_js_file() takes exactly 2 positional arguments (3 given)"),
        # with keywords: the count is the parameters filled before the first missing one
        (THREE, ("F",), {"target_line": "A"}, "add_code_after_three_lines() takes exactly 3 positional arguments (1 given)"),
        (JS, (), {"start_markers": []}, "delete_blocks_from_js_file() takes exactly 2 positional arguments (0 given)"),
        # keywords left over
        (ONE, ("F", X, "A"), {"file_path": "F"}, "add_code_after_line() got multiple values for keyword argument 'file_path'"),
        (HTML, ("F",), {"start_markers": [], "markers": []}, "delete_blocks_from_html_file() got an unexpected keyword argument 'markers'"),
        (TWO, ("F", X, "A"), {1: 2}, "add_code_after_two_lines() keywords must be strings"),
    ],
)
def test_refused_calls(tmp_path, folder, function, args, kwargs, message):
    path = make_file(folder, SIX)
    args = tuple(str(path) if arg == "F" else arg for arg in args)
    kwargs = {key: str(path) if value == "F" else value for key, value in kwargs.items()}
    outcome = call(tmp_path, function, *args, keywords=kwargs)
    # Not caught by the insertion functions: nothing printed, the file untouched.
    assert (outcome.printed, outcome.result) == ("", None)
    assert outcome.error[:2] == ["TypeError", message]
    name, filename = outcome.error[2][-1]
    assert name == f"Menugraft.{function}" and filename.startswith("menugraft/")
    assert path.read_bytes() == SIX.encode()


@pytest.mark.parametrize(
    ("function", "kwargs"),
    [
        (ONE, {"target_line": "ANCHOR", "code_to_add": X, "file_path": "F"}),
        (TWO, {"code_to_add": X, "target_line": "ANCHOR"}),
        (JS, {"start_markers": ["ANCHOR"]}),
    ],
)
def test_keywords_are_accepted_in_any_order(tmp_path, folder, function, kwargs):
    path = make_file(folder, SIX)
    args = () if "file_path" in kwargs else (str(path),)
    kwargs = {key: str(path) if value == "F" else value for key, value in kwargs.items()}
    assert call(tmp_path, function, *args, keywords=kwargs) == Outcome("", "None", None)
    assert path.read_bytes() != SIX.encode()


HTML_DOC = (
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    "
)
JS_DOC = (
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the next closing brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    "
)


def test_namespace_and_function_objects(tmp_path):
    nowhere = tmp_path / "nowhere"
    nowhere.mkdir()
    code = f"""
        import contextlib, io, json, sys, types
        sys._MEIPASS = {str(nowhere)!r}
        with contextlib.redirect_stdout(io.StringIO()):
            import Menugraft
        functions = {{
            name: [isinstance(f, types.BuiltinFunctionType), f.__module__, f.__qualname__, f.__doc__,
                   f.__self__ is Menugraft]
            for name, f in vars(Menugraft).items() if callable(f)
        }}
        names = [name for name in vars(Menugraft) if not name.startswith("__")]
        print(json.dumps([names, functions, Menugraft.__doc__, Menugraft.os is __import__("os"), Menugraft.sys is sys]))
        """
    completed = run_python(textwrap.dedent(code), cwd=tmp_path, fakes=False)
    assert completed.returncode == 0, completed.stderr
    names, functions, doc, binds_os, binds_sys = json.loads(completed.stdout)
    assert names == [
        "os",
        "sys",
        *INSERTERS,
        HTML,
        JS,
        "code1",
        "code2",
        "code3",
        "code4",
        "base_path",
        "file_path_html",
        "file_path_js",
    ]
    docs = {HTML: HTML_DOC, JS: JS_DOC}
    assert functions == {name: [True, "Menugraft", name, docs.get(name), True] for name in [*INSERTERS, HTML, JS]}
    assert (doc, binds_os, binds_sys) == (None, True, True)


# Another process holding a file's lock as the install takes it on POSIX: flock on the file itself.
HOLD = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.readline()
"""
has_flock = pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="holds the lock as POSIX takes it, with flock")


@contextlib.contextmanager
def lock_held(path):
    """The process id of another process that holds the lock on `path` until the block ends."""
    holder = subprocess.Popen([sys.executable, "-c", HOLD, str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        yield holder.pid
    finally:
        holder.communicate("\n", timeout=60)


def gave_up(path, pid, waited="0.05"):
    return f"gave up waiting for the lock on {str(path)!r} after {waited} s: held by process {pid}"


# A tiny bound for the wait, which is ten seconds otherwise.
SHORT_WAIT = {"MENUGRAFT_LOCK_WAIT_MS": "50"}


@has_flock
@pytest.mark.parametrize("function", [ONE, JS])
# The wait as Python writes a float, whole seconds included.
@pytest.mark.parametrize(("bound", "waited"), [("50", "0.05"), ("0", "0.0")])
def test_function_waits_for_the_lock_within_its_bound(tmp_path, folder, function, bound, waited):
    path = make_file(folder, SIX)
    args = (X, "ANCHOR") if function == ONE else (["ANCHOR"],)
    with lock_held(path) as pid:
        outcome = call(tmp_path, function, str(path), *args, env={"MENUGRAFT_LOCK_WAIT_MS": bound})
    if function == ONE:
        assert outcome == Outcome(f"An error occurred: {gave_up(path, pid, waited)}\n", "None", None)
    else:
        assert outcome.error[:2] == ["TimeoutError", gave_up(path, pid, waited)]
        assert outcome.error[2][-1][0] == f"Menugraft.{function}"
    assert path.read_bytes() == SIX.encode()
    assert list(folder.iterdir()) == [path]
