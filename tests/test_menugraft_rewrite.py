"""How Menugraft's functions rewrite a file: what each kind of path gets, and what a killed rewrite leaves.

A regular file with one link is replaced by a complete temporary file; anything else gets the plain
`open(path, "w")`. Every case runs in a fresh interpreter, as in test_menugraft_functions.
"""

import os
import shutil
import stat
import struct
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


@pytest.fixture
def shared_home():
    """A folder for the journals of a test that runs as an unprivileged user."""
    home = tempfile.mkdtemp(prefix="menugraft-home-")
    os.chmod(home, 0o777)
    yield home
    shutil.rmtree(home)


def as_nobody():
    """Setup code that drops to an unprivileged user when the tests run as root (a no-op otherwise)."""
    # What the rewrite imports is imported first: the interpreter's own files may be out of that user's reach.
    drop = f"import io, os, tempfile\nos.setgid({NOBODY})\nos.setuid({NOBODY})\n"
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


def test_writable_file_in_a_read_only_folder_is_written_in_place(tmp_path, shared_folder, shared_home):
    path = make_file(Path(shared_folder), SIX)
    path.chmod(0o666)
    os.chmod(shared_folder, 0o555)
    env = {"XDG_STATE_HOME": shared_home}
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=as_nobody(), env=env)
    os.chmod(shared_folder, 0o777)
    assert outcome == Outcome("", "None", None)
    assert path.read_bytes() == INSERTED
    assert os.listdir(shared_folder) == [path.name]
    assert os.listdir(os.path.join(shared_home, "menugraft")) == []


@pytest.mark.skipif(not ROOT, reason="only root can give a file to another user")
@pytest.mark.parametrize(
    ("owner", "caller", "replaced"),
    [
        # root rewrites a user's file: the new file is given back to the user
        (NOBODY, "root", True),
        # a user rewrites a writable file of root's, which it may not give away: in place
        (0, "nobody", False),
    ],
)
def test_rewrite_keeps_the_owner(tmp_path, shared_folder, shared_home, owner, caller, replaced):
    path = make_file(Path(shared_folder), SIX)
    path.chmod(0o666)
    os.chown(path, owner, owner)
    before = path.stat().st_ino
    setup = as_nobody() if caller == "nobody" else ""
    env = {"XDG_STATE_HOME": shared_home}
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=setup, env=env) == Outcome("", "None", None)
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


def ended_pid():
    """The id of a process that has ended (and that no new process has taken since, on any usual system)."""
    ended = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    return int(ended.stdout)


def left_by_ended_rewrite(random="abcdefgh"):
    """A temporary file's name as a rewrite in a process that has ended made it."""
    return f".menugraft.{ended_pid()}-1.{random}.tmp"


def own_start():
    """This process's start as the rewrite writes it into its temporary files' names (Linux)."""
    with open("/proc/self/stat") as status:
        return int(status.read().rpartition(")")[2].split()[19])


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
import os, sys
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
        # the extended attributes copied to the new temporary file
        ("Menugraft.os = Failing(os, 'listxattr')", "listxattr", False),
        # the clean-up's look at a file, which only runs on a temporary file left by an ended rewrite
        ("Menugraft.os = Failing(os, 'lstat')", "lstat", True),
    ],
)
def test_failed_lookup_in_the_rewrite_is_the_error_reported(tmp_path, folder, replaced, missing, stale):
    path = make_file(folder, SIX)
    left = folder / left_by_ended_rewrite()
    if stale:
        left.write_text("partial")
        left.chmod(0o600)
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=FAILING_LOOKUP + replaced)
    assert outcome == Outcome(f"An error occurred: no {missing}\n", "None", None)
    assert path.read_bytes() == SIX.encode()
    assert sorted(folder.iterdir()) == sorted([path] + ([left] if stale else []))


# Files as Windows treats them, on Linux: os.name "nt", and a file that a descriptor of this process holds
# open for writing can be neither removed nor renamed (Python opens files without FILE_SHARE_DELETE). The
# read-only descriptor of the POSIX lock is left aside: the Windows lock holds none on the file.
AS_ON_WINDOWS = """
import os, sys
def held_open(path):
    real = os.path.realpath(path)
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == real:
                with open(f"/proc/self/fdinfo/{fd}") as info:
                    flags = int(info.read().split("flags:")[1].split()[0], 8)
                if flags & os.O_ACCMODE != os.O_RDONLY:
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
FAILING_FSYNC = """
def failing_fsync(fd):
    raise OSError(5, "disk gone")
Menugraft.os.fsync = failing_fsync
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="tells open files by /proc/self/fd")
@pytest.mark.parametrize(
    ("fault", "printed", "expect"),
    [
        # the temporary file is closed before it is renamed over the file
        ("", "", "a\nANCHOR\nX\nb\nc\nd\ne\n"),
        # and before it is removed again after a failed write
        (FAILING_FSYNC, "An error occurred: [Errno 5] disk gone\n", SIX),
    ],
)
def test_rewrite_as_on_windows_leaves_no_temporary_file(tmp_path, folder, fault, printed, expect):
    path = make_file(folder, SIX)
    # Left by a killed rewrite: no descriptor holds it, so the clean-up may remove it.
    left = folder / left_by_ended_rewrite()
    left.write_text("partial")
    left.chmod(0o600)
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=AS_ON_WINDOWS + fault)
    assert outcome == Outcome(printed, "None", None)
    assert path.read_text() == expect
    assert list(folder.iterdir()) == [path]


def test_hard_linked_file_with_code_that_is_no_text_keeps_both_names(tmp_path, folder):
    path = make_file(folder, SIX)
    twin = folder / "twin.txt"
    os.link(path, twin)
    outcome = call(tmp_path, "add_code_after_line", str(path), 5, "ANCHOR")
    assert outcome == Outcome("An error occurred: write() argument must be str, not int\n", "None", None)
    assert path.read_bytes() == twin.read_bytes() == SIX.encode()
    assert sorted(folder.iterdir()) == [path, twin]


# An ACL as Linux keeps it in the extended attribute system.posix_acl_access: version 2, then entries of
# (tag, permissions, id): the owner rw-, user nobody rw-, the group r--, the mask rw-, others r--.
def acl(*entries):
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, uid) for tag, perm, uid in entries)


ANY = 0xFFFFFFFF
ACL = acl((0x01, 6, ANY), (0x02, 6, NOBODY), (0x04, 4, ANY), (0x10, 6, ANY), (0x20, 4, ANY))


@pytest.mark.skipif(not hasattr(os, "setxattr"), reason="extended attributes are reached through os on Linux")
@pytest.mark.parametrize("function", ["add_code_after_line", "delete_blocks_from_html_file"])
def test_rewrite_keeps_extended_attributes_and_the_acl(tmp_path, folder, function):
    path = make_file(folder, SIX)
    try:
        os.setxattr(path, "user.origin", b"host")
        os.setxattr(path, "system.posix_acl_access", ACL)
    except OSError as error:
        pytest.skip(f"the file system keeps no extended attributes or ACLs here: {error}")
    mode = stat.S_IMODE(path.stat().st_mode)
    args = (X, "ANCHOR") if function.startswith("add") else (["ANCHOR"],)
    assert call(tmp_path, function, str(path), *args) == Outcome("", "None", None)
    assert path.read_bytes() != SIX.encode()
    assert os.getxattr(path, "user.origin") == b"host"
    # The group keeps r--: its bits in the mode are the mask's, which the ACL gives it, not the group's.
    assert os.getxattr(path, "system.posix_acl_access") == ACL
    assert stat.S_IMODE(path.stat().st_mode) == mode
    assert list(folder.iterdir()) == [path]


@posix_only
@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="reads this process's start from /proc")
@pytest.mark.parametrize(
    ("name", "mode", "removed"),
    [
        # made by a rewrite whose process has ended: the only kind removed
        (lambda: left_by_ended_rewrite(), 0o600, True),
        # a user's own file, and files of another shape or mode
        (lambda: ".menugraft.keep.tmp", 0o600, False),
        (lambda: left_by_ended_rewrite("abc"), 0o600, False),
        (lambda: left_by_ended_rewrite() + "x", 0o600, False),
        (lambda: left_by_ended_rewrite(), 0o644, False),
        # a rewrite still running (this test's own process), and another process that took its id
        (lambda: f".menugraft.{os.getpid()}-{own_start()}.abcdefgh.tmp", 0o600, False),
        (lambda: f".menugraft.{os.getpid()}-{own_start() + 1}.abcdefgh.tmp", 0o600, True),
    ],
)
def test_clean_up_removes_exactly_the_temporaries_of_ended_rewrites(tmp_path, folder, name, mode, removed):
    path = make_file(folder, SIX)
    left = folder / name()
    left.write_text("partial")
    left.chmod(mode)
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome("", "None", None)
    assert path.read_bytes() == INSERTED
    assert sorted(folder.iterdir()) == sorted([path] + ([] if removed else [left]))


@posix_only
def test_clean_up_leaves_a_link_and_another_users_file(tmp_path, folder):
    path = make_file(folder, SIX)
    elsewhere = make_file(tmp_path, "kept")
    link = folder / left_by_ended_rewrite("linkedto")
    link.symlink_to(elsewhere)
    kept = [path, link]
    if ROOT:
        theirs = folder / left_by_ended_rewrite("theirsxx")
        theirs.write_text("partial")
        theirs.chmod(0o600)
        os.chown(theirs, NOBODY, NOBODY)
        kept.append(theirs)
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome("", "None", None)
    assert link.is_symlink() and elsewhere.read_text() == "kept"
    assert sorted(folder.iterdir()) == sorted(kept)


# Three kinds of process on one file: Menugraft rewriting it without changing it, another program
# replacing it by rename without any lock (as an editor's save does), and a reader. The file must never
# be seen short: today's rewrite, catching the file mid-replacement, emptied it.
RACE_REWRITER = """
import contextlib, io, sys
sys._MEIPASS = sys.argv[2]
with contextlib.redirect_stdout(io.StringIO()):
    import Menugraft
print("ready", flush=True)
sys.stdin.readline()
for _ in range(int(sys.argv[3])):
    Menugraft.delete_blocks_from_html_file(sys.argv[1], ["no such marker"])
print("done", flush=True)
"""
RACE_REPLACER = """
import os, sys
path = sys.argv[1]
with open(path, "rb") as file:
    text = file.read()
print("ready", flush=True)
sys.stdin.readline()
for n in range(int(sys.argv[3])):
    fresh = f"{path}.{n}.new"
    with open(fresh, "wb") as file:
        file.write(text)
    os.replace(fresh, path)
print("done", flush=True)
"""
RACE_READER = """
import select, sys
path = sys.argv[1]
with open(path, "rb") as file:
    expected = file.read()
print("ready", flush=True)
sys.stdin.readline()
reads = short = 0
while not select.select([sys.stdin], [], [], 0)[0]:
    with open(path, "rb") as file:
        short += file.read() != expected
    reads += 1
print(reads, short, flush=True)
"""
RACE_ROUNDS = 1000


@posix_only
def test_rewrites_racing_a_replacement_never_leave_the_file_short(tmp_path, folder):
    path = make_file(folder, "<div>\n" + "keep this line\n" * 200 + "</div>\n")
    before = path.read_bytes()
    (tmp_path / "nowhere").mkdir()
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    scripts = [RACE_REWRITER, RACE_REWRITER, RACE_REPLACER, RACE_READER]
    racers = [
        subprocess.Popen([sys.executable, "-c", script, str(path), str(tmp_path / "nowhere"), str(RACE_ROUNDS)],
                         env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        for script in scripts
    ]
    try:
        for racer in racers:
            assert racer.stdout.readline() == "ready\n"
        for racer in racers:
            racer.stdin.write("go\n")
            racer.stdin.flush()
        for writer in racers[:3]:
            assert writer.stdout.readline() == "done\n"
        reader = racers[3]
        reader.stdin.write("stop\n")
        reader.stdin.flush()
        reads, short = map(int, reader.stdout.readline().split())
    finally:
        for racer in racers:
            racer.communicate(timeout=120)
    assert (reads > 0, short) == (True, 0)
    assert path.read_bytes() == before
    assert list(folder.iterdir()) == [path]


# Records the files and folders that os.fsync is given, by inode, into `synced`.
RECORDING_FSYNC = """
import os
class RecordingOs:
    def __getattr__(self, attribute):
        return getattr(os, attribute)
    def fsync(self, fd):
        os.fsync(fd)
        with open({synced!r}, "a") as kept:
            kept.write(f"{{os.fstat(fd).st_ino}}\\n")
Menugraft.os = RecordingOs()
"""


@pytest.mark.skipif(not hasattr(os, "O_DIRECTORY"), reason="POSIX syncs a folder through a descriptor of it")
def test_folder_is_synced_after_the_rename(tmp_path, folder):
    path = make_file(folder, SIX)
    synced = tmp_path / "synced.txt"
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", setup=RECORDING_FSYNC.format(synced=str(synced)))
    assert outcome == Outcome("", "None", None)
    # The new file, then the folder that now names it.
    assert synced.read_text().split() == [str(path.stat().st_ino), str(folder.stat().st_ino)]
