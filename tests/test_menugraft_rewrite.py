"""How Menugraft's functions rewrite a file: what each kind of path gets, and what a killed rewrite leaves.

A regular file with one link is replaced by a complete temporary file; anything else gets the plain
`open(path, "w")`. Every case runs in a fresh interpreter, as in test_menugraft_functions.
"""

import os
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from test_menugraft_functions import SIX, X, Outcome, call, folder, make_file, on_disk  # noqa: F401 (fixture)

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY = 65534
INSERTED = on_disk("a\nANCHOR\nX\nb\nc\nd\ne\n")
posix_only = pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs, device nodes and flock are POSIX's")


@pytest.fixture
def shared_folder():
    """A folder outside pytest's private tree, so that an unprivileged user can reach it."""
    shared = tempfile.mkdtemp(prefix="menugraft-")
    os.chmod(shared, 0o777)
    yield shared
    os.chmod(shared, 0o700)
    for name in os.listdir(shared):
        os.remove(os.path.join(shared, name))
    os.rmdir(shared)


def as_nobody():
    """Setup code that drops to an unprivileged user when the tests run as root (a no-op otherwise)."""
    # What the rewrite imports is imported first: the interpreter's own files may be out of that user's reach.
    drop = f"import fcntl, os, tempfile\nos.setgid({NOBODY})\nos.setuid({NOBODY})\n"
    return drop if ROOT else ""


def test_hard_link_keeps_both_names_on_the_new_text(tmp_path, folder):
    path = make_file(folder, SIX)
    twin = folder / "twin.txt"
    os.link(path, twin)
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome("", "None", None)
    assert path.read_bytes() == twin.read_bytes() == INSERTED
    assert os.path.samefile(path, twin) and path.stat().st_nlink == 2
    assert sorted(folder.iterdir()) == [path, twin]


@posix_only
def test_fifo_gets_the_plain_rewrite(tmp_path, folder):
    # A feeder in the called process writes the old text into the FIFO, then keeps what is written back.
    fifo, received = folder / "pipe.txt", tmp_path / "received.txt"
    os.mkfifo(fifo)
    setup = f"""
        import threading
        def feed():
            with open({str(fifo)!r}, "w") as pipe:
                pipe.write({SIX!r})
            with open({str(fifo)!r}, "r") as pipe, open({str(received)!r}, "w") as kept:
                kept.write(pipe.read())
        threading.Thread(target=feed).start()
    """
    assert call(tmp_path, "add_code_after_line", str(fifo), X, "ANCHOR", setup=setup) == Outcome("", "None", None)
    assert received.read_bytes() == INSERTED
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert list(folder.iterdir()) == [fifo]


@posix_only
def test_device_is_written_to_and_never_replaced(tmp_path, folder):
    device = folder / "null"
    try:
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs CAP_MKNOD")
    outcome = call(tmp_path, "delete_blocks_from_html_file", str(device), ["x"])
    # The plain rewrite's own result: an empty write that succeeds, or its own error where the file
    # system refuses devices.
    assert outcome.printed == "" and (outcome.error is None or outcome.error[0] == "PermissionError")
    assert stat.S_ISCHR(os.lstat(device).st_mode) and os.lstat(device).st_rdev == os.makedev(1, 3)
    assert list(folder.iterdir()) == [device]


def test_writable_file_in_a_read_only_folder_gets_the_plain_rewrite(tmp_path, shared_folder):
    path = make_file(Path(shared_folder), SIX)
    path.chmod(0o666)
    os.chmod(shared_folder, 0o555)
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=as_nobody())
    os.chmod(shared_folder, 0o777)
    assert outcome == Outcome("", "None", None)
    assert path.read_bytes() == INSERTED
    assert os.listdir(shared_folder) == [path.name]


@pytest.mark.skipif(not ROOT, reason="only root can give a file to another user")
@pytest.mark.parametrize(
    ("owner", "caller", "replaced"),
    [
        # root rewrites a user's file: the new file is given back to the user
        (NOBODY, "root", True),
        # a user rewrites a writable file of root's, which it may not give away: the plain rewrite
        (0, "nobody", False),
    ],
)
def test_rewrite_keeps_the_owner(tmp_path, shared_folder, owner, caller, replaced):
    path = make_file(Path(shared_folder), SIX)
    path.chmod(0o666)
    os.chown(path, owner, owner)
    before = path.stat().st_ino
    setup = as_nobody() if caller == "nobody" else ""
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=setup) == Outcome("", "None", None)
    after = path.stat()
    assert (after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)) == (owner, owner, 0o666)
    assert (after.st_ino != before) == replaced
    assert path.read_bytes() == INSERTED
    assert os.listdir(shared_folder) == [path.name]


@pytest.mark.parametrize(
    ("made", "kind", "message"),
    [
        ("5", "TypeError", "cannot unpack non-iterable int object"),
        ("None", "TypeError", "cannot unpack non-iterable NoneType object"),
        ("(5,)", "ValueError", "not enough values to unpack (expected 2, got 1)"),
    ],
)
@pytest.mark.parametrize("function", ["add_code_after_line", "delete_blocks_from_js_file"])
def test_mkstemp_answering_no_pair_is_refused_like_python_unpacking(tmp_path, folder, function, made, kind, message):
    path = make_file(folder, SIX)
    setup = f"import tempfile\ntempfile.mkstemp = lambda *args, **kwargs: {made}\n"
    args = (X, "ANCHOR") if function.startswith("add") else (["ANCHOR"],)
    outcome = call(tmp_path, function, str(path), *args, setup=setup)
    if function.startswith("add"):
        assert outcome == Outcome(f"An error occurred: {message}\n", "None", None)
    else:
        assert outcome.error[:2] == [kind, message]
        assert outcome.error[2][-1] == [f"Menugraft.{function}", "menugraft/remove.cpp"]
    assert path.read_bytes() == SIX.encode()
    assert list(folder.iterdir()) == [path]


# The rewrite's write to its temporary file stops there: the process is killed (as by kill -9), or it
# reports that it is under way and waits for a line on its standard input before finishing.
STOPPING_OPEN = """
import builtins, os, signal, sys
def stopping_open(file, mode="r", *args, **kwargs):
    handle = builtins.open(file, mode, *args, **kwargs)
    if mode == "w" and os.path.basename(file).startswith(".menugraft."):
        if {kill}:
            handle.write("partial")
            handle.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        print("writing", flush=True)
        sys.stdin.readline()
    return handle
Menugraft.open = stopping_open
"""

CALL_ONE = """
import contextlib, io, sys
sys._MEIPASS = {nowhere!r}
with contextlib.redirect_stdout(io.StringIO()):
    import Menugraft
{setup}
Menugraft.add_code_after_line({path!r}, {code!r}, "ANCHOR")
"""


def rewriter(tmp_path, path, *, kill):
    (tmp_path / "nowhere").mkdir(exist_ok=True)
    code = CALL_ONE.format(
        nowhere=str(tmp_path / "nowhere"), setup=STOPPING_OPEN.format(kill=kill), path=str(path), code=X
    )
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    return subprocess.Popen(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        env=environment,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def temporaries(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".menugraft."))


@posix_only
def test_killed_rewrite_leaves_a_temporary_that_the_next_rewrite_removes(tmp_path, folder):
    path = make_file(folder, SIX)
    killed = rewriter(tmp_path, path, kill=True)
    killed.communicate(timeout=60)
    assert killed.returncode == -9
    assert len(temporaries(folder)) == 1 and path.read_bytes() == SIX.encode()
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome("", "None", None)
    assert path.read_bytes() == INSERTED
    assert list(folder.iterdir()) == [path]


@posix_only
def test_live_temporary_of_another_rewrite_is_left_alone(tmp_path, folder):
    # A rewrite of a.txt is under way while b.txt, in the same folder, is rewritten twice.
    first, second = make_file(folder, SIX), folder / "b.txt"
    second.write_text(SIX)
    running = rewriter(tmp_path, first, kill=False)
    assert running.stdout.readline() == "writing\n"
    live = temporaries(folder)
    for _ in range(2):
        assert call(tmp_path, "add_code_after_line", str(second), X, "ANCHOR") == Outcome("", "None", None)
    assert temporaries(folder) == live and len(live) == 1
    out, err = running.communicate("\n", timeout=60)
    assert (running.returncode, out, err) == (0, "", "")
    assert first.read_bytes() == INSERTED
    assert second.read_bytes() == on_disk("a\nANCHOR\nX\nX\nb\nc\nd\ne\n")
    assert sorted(folder.iterdir()) == sorted([first, second])


# Looking up one attribute of the real object raises; every other lookup reaches the real one.
FAILING_LOOKUP = """
import fcntl, os, sys
class Fault(Exception):
    pass
class Failing:
    def __init__(self, real, name):
        self.real, self.name = real, name
    def __getattr__(self, attribute):
        if attribute == self.name:
            raise Fault("no " + attribute)
        return getattr(self.real, attribute)
class StatWithout:
    def __init__(self, name):
        self.name = name
    def __getattr__(self, attribute):
        return getattr(os, attribute)
    def stat(self, path):
        return Failing(os.stat(path), self.name)
"""


@posix_only
@pytest.mark.parametrize(
    ("replaced", "missing", "stale"),
    [
        # the file's owner, compared with the temporary file's
        ("Menugraft.os = StatWithout('st_uid')", "st_uid", False),
        # the lock taken on the new temporary file
        ("sys.modules['fcntl'] = Failing(fcntl, 'LOCK_EX')", "LOCK_EX", False),
        # the open flags of the clean-up, which only runs with a temporary file left by a killed rewrite
        ("Menugraft.os = Failing(os, 'O_RDONLY')", "O_RDONLY", True),
    ],
)
def test_failed_lookup_in_the_rewrite_is_the_error_reported(tmp_path, folder, replaced, missing, stale):
    path = make_file(folder, SIX)
    left = folder / ".menugraft.left.tmp"
    if stale:
        left.write_text("partial")
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=FAILING_LOOKUP + replaced)
    assert outcome == Outcome(f"An error occurred: no {missing}\n", "None", None)
    assert path.read_bytes() == SIX.encode()
    assert sorted(folder.iterdir()) == sorted([path] + ([left] if stale else []))


# Files as Windows treats them, on Linux: no fcntl, os.name "nt", and a file that a descriptor of this
# process holds open can be neither removed nor renamed (Python opens files without FILE_SHARE_DELETE).
AS_ON_WINDOWS = """
import os, sys
sys.modules["fcntl"] = None
def held_open(path):
    real = os.path.realpath(path)
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == real:
                return True
        except OSError:
            pass
    return False
def refuse_if_held(*paths):
    for path in paths:
        if held_open(path):
            raise PermissionError(13, "The process cannot access the file because it is being used by another process", path)
class WindowsOs:
    name = "nt"
    def __getattr__(self, attribute):
        return getattr(os, attribute)
    def remove(self, path):
        refuse_if_held(path)
        os.remove(path)
    unlink = remove
    def replace(self, source, target):
        refuse_if_held(source, target)
        os.replace(source, target)
Menugraft.os = WindowsOs()
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="tells open files by /proc/self/fd")
@pytest.mark.parametrize(
    ("code", "printed", "expect"),
    [
        # the temporary file is closed before it is renamed over the file
        (X, "", "a\nANCHOR\nX\nb\nc\nd\ne\n"),
        # and before it is removed again after a failed write
        (5, "An error occurred: write() argument must be str, not int\n", SIX),
    ],
)
def test_rewrite_as_on_windows_leaves_no_temporary_file(tmp_path, folder, code, printed, expect):
    path = make_file(folder, SIX)
    # Left by a killed rewrite: no descriptor holds it, so the clean-up may remove it.
    (folder / ".menugraft.left.tmp").write_text("partial")
    outcome = call(tmp_path, "add_code_after_line", str(path), code, "ANCHOR", setup=AS_ON_WINDOWS)
    assert outcome == Outcome(printed, "None", None)
    assert path.read_text() == expect
    assert list(folder.iterdir()) == [path]
