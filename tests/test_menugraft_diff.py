"""Menugraft's insertion and removal functions against the plain-Python reference, on generated files.

Importing Menugraft runs its install, so one worker interpreter imports it once, with sys._MEIPASS on an
empty folder so that the install finds nothing to edit, and then runs every generated case on both the
extension and the reference, each on its own copy of the same file.
"""

import contextlib
import json
import os
import subprocess
import sys

import pytest
from hypothesis import event, example, given, settings
from hypothesis import strategies as st

from conftest import TESTS

INSERTERS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
REMOVERS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]
PARAMETERS = {
    **{name: ["file_path", "code_to_add", "target_line"] for name in INSERTERS},
    **{name: ["file_path", "start_markers"] for name in REMOVERS},
}

# argv: the empty folder for the install, the reference's folder, then one folder per side.
WORKER = r"""
import contextlib, io, json, os, pathlib, shutil, stat, sys

sys._MEIPASS = sys.argv[1]
with contextlib.redirect_stdout(io.StringIO()):
    import Menugraft
sys.path.insert(0, sys.argv[2])
import menugraft_reference

SIDES = {"extension": (Menugraft, sys.argv[3]), "reference": (menugraft_reference, sys.argv[4])}
MARKERS = {"list": list, "tuple": tuple, "string": "".join, "iterator": iter, "value": lambda value: value}
PATHS = {"str": str, "bytes": os.fsencode, "pathlike": pathlib.Path}
# A descriptor of the file as it stands, or one that open refuses when there is none.
PATHS["fd"] = lambda name: os.open(name, os.O_RDONLY) if os.path.exists(name) else -1


def argument(arg):
    # Built afresh for each side: an iterator is used up by the first.
    if isinstance(arg, dict) and "markers" in arg:
        kind, items = arg["markers"]
        return MARKERS[kind](items)
    if isinstance(arg, dict) and "path" in arg:
        form, name = arg["path"]
        return PATHS[form](name)
    return arg


def run(module, folder, case):
    shutil.rmtree(folder)
    os.mkdir(folder)
    os.chdir(folder)
    # The edited file is the one named, or the target of that name when it is a symbolic link.
    edited = name = case["args"][0]["path"][1]
    if case["link"]:
        name = "target.txt"
        os.symlink(name, edited)
    if case["content"] == "<directory>":
        os.mkdir(name)
    elif case["content"] is not None:
        with open(name, "wb") as file:
            file.write(case["content"].encode("latin-1"))
        os.chmod(name, case["mode"])
    args = [argument(arg) for arg in case["args"]]
    split = case["positional"]
    keywords = dict(zip(case["parameters"][split:], args[split:]))
    printed = io.StringIO()
    result = error = None
    with contextlib.redirect_stdout(printed):
        try:
            result = repr(getattr(module, case["function"])(*args[:split], **keywords))
        except BaseException as exc:
            error = [type(exc).__name__, str(exc)]
    # Reading closes a descriptor that open accepted; one that it refused is still to close.
    if type(args[0]) is int and args[0] >= 0:
        with contextlib.suppress(OSError):
            os.close(args[0])
    content = mode = None
    if os.path.isfile(edited):
        with open(edited, "rb") as file:
            content = file.read().decode("latin-1")
        mode = stat.S_IMODE(os.stat(edited).st_mode)
    return {"printed": printed.getvalue(), "result": result, "error": error, "content": content, "mode": mode,
            "link": os.path.islink(edited), "folder": sorted(os.listdir("."))}


for line in sys.stdin:
    case = json.loads(line)
    reply = {side: run(module, folder, case) for side, (module, folder) in SIDES.items()}
    sys.__stdout__.write(json.dumps(reply) + "\n")
    sys.__stdout__.flush()
"""


# The platform's default encoding as it comes, and ASCII from a C locale without UTF-8 mode.
LOCALES = {"default": {}, "ascii": {"LC_ALL": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"}}


@pytest.fixture(scope="module", params=list(LOCALES))
def worker(request, tmp_path_factory):
    """Runs one case on both sides in the worker and returns {side: outcome}."""
    root = tmp_path_factory.mktemp("menugraft_diff")
    folders = [root / name for name in ("nowhere", "extension", "reference")]
    for folder in folders:
        folder.mkdir()
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    environment.update(LOCALES[request.param])
    stderr_path = root / "stderr.txt"
    with open(stderr_path, "w") as stderr:
        process = subprocess.Popen(
            [sys.executable, "-c", WORKER, str(folders[0]), str(TESTS / "reference"), *map(str, folders[1:])],
            cwd=root,
            env=environment,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=stderr,
            text=True,
        )

    def run(function, file, args, positional):
        content, path, link, mode = file
        case = {
            "function": function,
            "parameters": PARAMETERS[function],
            "args": [{"path": path}, *args],
            "positional": positional,
            "content": content.decode("latin-1") if isinstance(content, bytes) else content,
            "link": link,
            "mode": mode,
        }
        try:
            process.stdin.write(json.dumps(case) + "\n")
            process.stdin.flush()
            reply = process.stdout.readline()
        except BrokenPipeError:
            reply = ""
        assert reply, f"the worker stopped: {stderr_path.read_text()}"
        return json.loads(reply)

    yield run
    # A worker that stopped early has had its say in the failing case.
    with contextlib.suppress(BrokenPipeError):
        process.stdin.close()
    process.wait(timeout=60)
    process.stdout.close()
    assert process.returncode == 0, stderr_path.read_text()


# Line texts: anchors whole, inside longer lines, in part; tags and braces in all the shapes the counting
# meets; blanks; non-ASCII letters; a NUL; and characters that str.splitlines would take for line breaks
# but text-mode reading does not.
TEXTS = [
    "a",
    "ANCHOR",
    "xxANCHORyy",
    " ANCHOR ",
    "ANCH",
    "CHOR",
    "<div",
    "</div>",
    "<div>x</div>",
    "<div id=m>",
    "</div></div>",
    "{",
    "}",
    "} else {",
    "function f() {",
    "<divider>",
    "<span>",
    "",
    " ",
    "  \t",
    "é",
    "\U0001d11e",
    "\x00ANCHOR",
    "x\x0cy",
    "x\u2028y",
    "x\x85y",
    # two of these and their line breaks straddle an 8 KiB read buffer
    "y" * 4095,
]
ENDINGS = [b"\n", b"\r\n", b"\r"]


@st.composite
def contents(draw):
    """The bytes of a file; None for a missing one, "<directory>" for a folder in its place."""
    kind = draw(st.sampled_from(["text"] * 8 + ["missing", "directory", "empty", "undecodable"]))
    if kind == "missing":
        return None
    if kind == "directory":
        return "<directory>"
    if kind == "empty":
        return b""
    # The whole anchor three times as often as any other text, so that most files hold it.
    texts = st.sampled_from(["ANCHOR", "ANCHOR", *TEXTS])
    lines = draw(st.lists(st.tuples(texts, st.sampled_from(ENDINGS)), min_size=1, max_size=10))
    content = b"".join(text.encode() + ending for text, ending in lines)
    if draw(st.booleans()):
        content += draw(st.sampled_from(TEXTS)).encode()
    if kind == "undecodable":
        content += b"\xff\n"
    return content


# Names of the edited file; the long one leaves little room in a folder entry for anything around it.
NAMES = ["file.txt", "./file.txt", "n" * 250 + ".txt"]
# (content, [path form, name], whether the path is a symbolic link to the file, permission bits)
FILES = st.tuples(
    contents(),
    st.tuples(st.sampled_from(["str", "bytes", "pathlike", "fd"]), st.sampled_from(NAMES)).map(list),
    st.sampled_from([False, False, True]),
    st.sampled_from([0o644, 0o600, 0o755, 0o444]),
)
# Anchors with their blanks, empty, in part, holding a line break or a NUL, or not strings at all.
ANCHORS = st.sampled_from(
    ["ANCHOR", "ANCHOR", "ANCHOR", " ANCHOR", "ANCHOR ", " ANCHOR ", "", "ANCH", "<div", "}", "a", "ANCHOR\n"]
    + ["\x00", "é", 5, None]
)
# Texts with and without line breaks around them, and texts that the write refuses.
CODES = st.sampled_from(
    ["\nX\n", "X", "", "\n", "\nY", "Z\n", "\r\nW\r\n", "\n<div>x</div>\n", "\n}\n", "é\n"] + [5, None, ["x"]]
)
# Markers that open a block twice as often, so that a block often meets a second marker.
MARKER_TEXTS = ["id=m", "<div", "{", "id=m", "<div", "{", "ANCHOR", "</div>", "}", "else", "", "x", " ", "é", "\x00"]
# {"markers": [kind, items]} as the worker builds them; a non-string item or a non-iterable value raises.
MARKERS = st.one_of(
    st.tuples(
        st.sampled_from(["list", "tuple", "iterator"]), st.lists(st.sampled_from([*MARKER_TEXTS, 5]), max_size=4)
    ),
    st.tuples(st.just("string"), st.lists(st.sampled_from(MARKER_TEXTS), max_size=3)),
    st.just(("value", 5)),
).map(lambda spec: {"markers": spec})


def plain_file(content, path_form="str", name="file.txt"):
    """A file with the given bytes and the usual permission bits."""
    return (content, [path_form, name], False, 0o644)


@pytest.mark.parametrize("function", INSERTERS)
@settings(max_examples=200)
@given(file=FILES, code=CODES, target=ANCHORS, positional=st.integers(0, 3))
# A descriptor names no folder: the rewrite fails as open(fd, "w") does once the read has closed it.
@example(file=plain_file(b"ANCHOR\n", "fd"), code="\nX\n", target="ANCHOR", positional=3)
# A name near the file system's limit leaves no room for a temporary name built from it.
@example(file=plain_file(b"ANCHOR\n", name=NAMES[-1]), code="\nX\n", target="ANCHOR", positional=3)
def test_insertion_agrees_with_the_reference(worker, function, file, code, target, positional):
    outcome = worker(function, file, [code, target], positional)
    assert outcome["extension"] == outcome["reference"]
    event(outcome["reference"]["printed"][:30] or "inserted")


@pytest.mark.parametrize("function", REMOVERS)
@settings(max_examples=200)
@given(file=FILES, markers=MARKERS, positional=st.integers(0, 2))
# A marker inside a block restarts the count at its line.
@example(file=plain_file(b"<div\n<div>x</div>\nANCHOR\n"), markers={"markers": ["string", ["id=m"]]}, positional=2)
@example(file=plain_file(b"function f() {\nANCHOR\na\n"), markers={"markers": ["list", ["ANCHOR", "{"]]}, positional=2)
# The marker test stops at the first marker that occurs: the one after it is never looked at.
@example(file=plain_file(b"x\n"), markers={"markers": ["list", ["x", 5]]}, positional=2)
# A descriptor names no folder: the rewrite fails as open(fd, "w") does once the read has closed it.
@example(file=plain_file(b"a\n", "fd"), markers={"markers": ["list", ["x"]]}, positional=2)
@example(file=plain_file(b"a\nx\n", name=NAMES[-1]), markers={"markers": ["list", ["x"]]}, positional=2)
def test_removal_agrees_with_the_reference(worker, function, file, markers, positional):
    outcome = worker(function, file, [markers], positional)
    assert outcome["extension"] == outcome["reference"]
    reference = outcome["reference"]
    if reference["error"]:
        event(reference["error"][0])
    else:
        event("unchanged" if reference["content"].encode("latin-1") == file[0] else "lines removed")
