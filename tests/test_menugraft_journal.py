"""Menugraft's rewrite in place and its journal: what a killed or failed write leaves, what the next edit
makes of it, and that nothing under a journal's name is trusted that the rewrite did not make itself.

A file that must keep its inode (here a hard link) is written in place, after the journal of its new
text is complete in the user's own folder (XDG_STATE_HOME, which conftest gives every test a fresh one
of). Every case runs in fresh interpreters, as in test_menugraft_functions.
"""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import run_python
from test_menugraft_functions import SIX, X, Outcome, call, folder, make_file, on_disk  # noqa: F401 (fixture)
from test_menugraft_import import A1, host_lines, install, installed_page, installed_script, ui_copy, with_insertion

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY = 65534
INSERTED = on_disk("a\nANCHOR\nX\nb\nc\nd\ne\n")
posix_only = pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="kills, FIFOs, owners and modes as POSIX has them")
as_root = pytest.mark.skipif(not ROOT, reason="only root can act as another user")

# The write in place of the file named NAME is cut after its first CUT bytes: the process is killed there
# (as by kill -9) when FAULT is "kill", else that write fails there as on a full disk, once per opening.
# CUT "open" kills it as it opens the file for writing. It patches the os module that Menugraft binds.
CUT_WRITE = """
import errno, os, signal
real_open, real_write, real_close = os.open, os.write, os.close
written = {}
def cut_open(path, flags, *args):
    fd = real_open(path, flags, *args)
    if os.path.basename(path) == NAME and flags & (os.O_WRONLY | os.O_RDWR) == os.O_WRONLY:
        # The permission check before the rewrite opens it too, before any journal is made.
        journals = os.path.join(os.environ["LOCALAPPDATA" if os.name == "nt" else "XDG_STATE_HOME"], "menugraft")
        if CUT == "open" and os.path.isdir(journals) and os.listdir(journals):
            os.kill(os.getpid(), signal.SIGKILL)
        written[fd] = 0
    return fd
def cut_write(fd, data):
    if fd not in written:
        return real_write(fd, data)
    if FAULT == "kill":
        real_write(fd, bytes(data[:CUT - written[fd]]))
        os.kill(os.getpid(), signal.SIGKILL)
    if len(data) <= CUT - written[fd]:
        count = real_write(fd, data)
        written[fd] += count
        return count
    room = CUT - written[fd]
    if room > 0:
        written[fd] += real_write(fd, bytes(data[:room]))
        if FAULT == "full":
            return room
    del written[fd]
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
def cut_close(fd):
    written.pop(fd, None)
    real_close(fd)
os.open, os.write, os.close = cut_open, cut_write, cut_close
"""


def cut_write(path, cut, fault):
    return f"NAME = {path.name!r}\nCUT = {cut!r}\nFAULT = {fault!r}\n" + CUT_WRITE


def killed_edit(tmp_path, path, cut, anchor):
    """An insertion of X after `anchor` into the hard-linked `path`, killed in its write in place."""
    nowhere = tmp_path / "nowhere"
    nowhere.mkdir(exist_ok=True)
    code = (
        f"import contextlib, io, sys\nsys._MEIPASS = {str(nowhere)!r}\n"
        "with contextlib.redirect_stdout(io.StringIO()):\n    import Menugraft\n"
        + cut_write(path, cut, "kill")
        + f"Menugraft.add_code_after_line({str(path)!r}, {X!r}, {anchor!r})\n"
    )
    done = run_python(code, cwd=tmp_path, fakes=False)
    assert done.returncode == -9, done.stderr


def journal_folder(home):
    return Path(home) / "menugraft"


def journals(home):
    place = journal_folder(home)
    return sorted(p.name for p in place.iterdir()) if place.exists() else []


def journal_name(path):
    status = os.stat(path)
    return f"{status.st_dev}-{status.st_ino}.journal"


def linked(folder, path):
    """A second name for `path` in `folder`, as `cp -al` makes it."""
    folder.mkdir(exist_ok=True)
    twin = folder / path.name
    os.link(path, twin)
    return twin


# Where the write in place is cut: before it begins, at its first byte, at every twentieth of the new
# page's text, and after its last byte (killed before it is synced).
CUTS = ["open", 0, 1, *[(n, 20) for n in range(1, 20)], 10**9]


@posix_only
@pytest.mark.parametrize("cut", CUTS)
def test_killed_write_in_place_is_finished_through_a_link_in_another_folder(tmp_path, journal_home, cut):
    first = ui_copy(tmp_path / "first")
    second = tmp_path / "second"
    page, script = linked(second, first / "index.html"), linked(second, first / "scripts.js")
    old = page.read_bytes()
    edited = with_insertion(host_lines("index.html"), A1, X, 0)
    if isinstance(cut, tuple):
        cut = len(on_disk("\n".join(edited) + "\n")) * cut[0] // cut[1]
    killed_edit(tmp_path, first / "index.html", cut, A1)
    assert journals(journal_home) == [journal_name(page)]
    torn = page.read_bytes()

    result = install(tmp_path, f"sys._MEIPASS = {str(second)!r}\n")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    # Nothing lost: an insertion that had changed the page is complete, one that had changed no byte of it
    # is as if never begun; the install's edits come after it, in both folders.
    begun = edited if torn != old else host_lines("index.html")
    assert page.read_text().splitlines() == installed_page(begun)
    assert script.read_text().splitlines() == installed_script(host_lines("scripts.js"))
    for name in ("index.html", "scripts.js"):
        assert (first / name).read_bytes() == (second / name).read_bytes()
        assert (first / name).stat().st_nlink == 2
    assert sorted(os.listdir(first)) == sorted(os.listdir(second)) == ["index.html", "scripts.js"]
    assert journals(journal_home) == []


@posix_only
def test_stale_journal_never_overwrites_newer_text(tmp_path, folder, journal_home):
    path = make_file(folder, SIX)
    twin = linked(tmp_path / "twin", path)
    # Past the text the two versions share, so that the file holds a mix of both.
    killed_edit(tmp_path, path, 12, "ANCHOR")
    assert path.read_bytes() not in (SIX.encode(), INSERTED)
    assert journals(journal_home) == [journal_name(path)]
    # Someone writes the file since, in place: the journal no longer fits what it holds.
    with open(path, "w") as file:
        file.write("newer\nANCHOR\n")
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome("", "None", None)
    assert path.read_bytes() == twin.read_bytes() == on_disk("newer\nANCHOR\nX\n")
    assert list(folder.iterdir()) == [path]
    assert journals(journal_home) == []


FULL = f"An error occurred: [Errno 28] {os.strerror(28)}"


@pytest.mark.parametrize(
    ("function", "args", "cut"),
    [
        # at the first byte, inside the text both versions share, past it, and past the old text's length
        *[("add_code_after_line", (X, "ANCHOR"), cut) for cut in (0, 5, 12, len(SIX) + 1)],
        # the new text shorter than the old one
        *[("delete_blocks_from_js_file", (["ANCHOR"],), cut) for cut in (0, 3, 5)],
    ],
)
def test_failed_write_in_place_puts_the_old_text_back(tmp_path, folder, journal_home, function, args, cut):
    path = make_file(folder, SIX)
    twin = linked(tmp_path / "twin", path)
    outcome = call(tmp_path, function, str(path), *args, setup=cut_write(path, cut, "full"))
    if function == "add_code_after_line":
        assert outcome == Outcome(FULL + "\n", "None", None)
    else:
        assert outcome.error[:2] == ["OSError", FULL.removeprefix("An error occurred: ")]
    assert path.read_bytes() == twin.read_bytes() == SIX.encode()
    assert list(folder.iterdir()) == [path]
    assert journals(journal_home) == []


def test_failed_write_in_place_is_reported_once_per_install_step(tmp_path, journal_home):
    ui = ui_copy(tmp_path / "ui")
    page = linked(tmp_path / "twin", ui / "index.html")
    result = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n" + cut_write(page, 4500, "full"))
    # Both steps on the page fail and leave it as it was; the script's steps succeed.
    assert (result.returncode, result.stdout, result.stderr) == (0, f"{FULL}\n{FULL}\n", "")
    assert page.read_text().splitlines() == host_lines("index.html")
    assert (ui / "scripts.js").read_text().splitlines() == installed_script(host_lines("scripts.js"))
    assert journals(journal_home) == []


def immutable(path):
    """Makes `path` take no change, as chattr +i does; skips where this machine cannot."""
    if shutil.which("chattr") is None or subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode:
        pytest.skip("chattr +i needs root and a file system that keeps the flag")


def mutable(path):
    subprocess.run(["chattr", "-i", str(path)], check=True)


@posix_only
@pytest.mark.parametrize("place", ["a file", "a folder that takes no new file"])
def test_no_write_in_place_where_no_journal_can_be_kept(tmp_path, folder, journal_home, place):
    path = make_file(folder, SIX)
    twin = linked(tmp_path / "twin", path)
    if place == "a file":
        home = tmp_path / "home"
        home.write_text("")
        reason = f"[Errno 20] Not a directory: {str(home / 'menugraft')!r}"
    else:
        home = journal_home
        journal_folder(home).mkdir(mode=0o700)
        immutable(journal_folder(home))
        reason = f"{str(journal_folder(home))!r} takes no new file"
    try:
        outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", env={"XDG_STATE_HOME": str(home)})
    finally:
        if place != "a file":
            mutable(journal_folder(home))
    expect = f"An error occurred: {str(path)!r} must be written in place, and no journal can be kept for it: {reason}\n"
    assert outcome == Outcome(expect, "None", None)
    assert path.read_bytes() == twin.read_bytes() == SIX.encode()
    assert list(folder.iterdir()) == [path]


@posix_only
def test_page_in_a_folder_that_takes_no_new_file_is_written_in_place_with_its_journal(tmp_path, folder, journal_home):
    path = make_file(folder, SIX)
    immutable(folder)
    try:
        outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR")
    finally:
        mutable(folder)
    assert outcome == Outcome("", "None", None)
    assert path.read_bytes() == INSERTED
    assert list(folder.iterdir()) == [path]
    assert journals(journal_home) == []


def planted(path):
    """A journal crafted to write a script into `path`: its header as the rewrite writes it, and two texts
    of which the file's present text is a torn mix, so that a journal taken as the rewrite's own is applied.
    """
    status, now = os.stat(path), path.read_bytes()
    old, new = b"#" + now[1:], now[:1] + b"<script>steal()</script>\n"
    head = f"menugraft journal 2 {status.st_dev} {status.st_ino} {len(old)} {len(new)}\n".encode()
    return head + old + new


def plant(kind, journal, path):
    """Puts `kind` under the name `journal`, the journal's name for `path`."""
    if kind == "fifo":
        os.mkfifo(journal)
    elif kind == "link to /dev/zero":
        os.symlink("/dev/zero", journal)
    elif kind == "folder":
        os.mkdir(journal)
    elif kind == "too large":
        with open(journal, "wb") as file:
            file.truncate(10**12)
        journal.chmod(0o600)
    else:
        journal.write_bytes(b"menugraft journal 2 nonsense\n" if kind == "bad header" else planted(path))
        journal.chmod(0o644 if kind == "other mode" else 0o600)
        if kind == "other user":
            os.chown(journal, NOBODY, NOBODY)


@posix_only
@pytest.mark.parametrize(
    ("kind", "reason"),
    [
        ("fifo", "it is not a regular file"),
        ("link to /dev/zero", "it is not a regular file"),
        ("folder", "it is not a regular file"),
        ("too large", "it holds 1000000000000 bytes, more than any edit of this file needs"),
        ("other mode", "its mode is 644, not 600"),
        ("bad header", "its header is not one this module writes"),
        pytest.param("other user", "it belongs to another user", marks=as_root),
    ],
)
def test_anything_but_the_rewrites_own_journal_is_ignored_and_left_as_it_is(tmp_path, folder, journal_home, kind, reason):
    path = make_file(folder, SIX)
    journal_folder(journal_home).mkdir(mode=0o700)
    journal = journal_folder(journal_home) / journal_name(path)
    plant(kind, journal, path)
    before = os.lstat(journal)
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR")
    assert outcome == Outcome(f"An error occurred: {str(journal)!r} is not a journal this module wrote ({reason}): it is ignored\n", "None", None)
    # The edit itself goes on: a file with one link needs no journal.
    assert path.read_bytes() == INSERTED
    after = os.lstat(journal)
    assert (after.st_ino, after.st_mode, after.st_size, after.st_mtime_ns) == (before.st_ino, before.st_mode, before.st_size, before.st_mtime_ns)


@posix_only
def test_hard_linked_file_is_not_written_in_place_where_its_journal_name_is_taken(tmp_path, folder, journal_home):
    path = make_file(folder, SIX)
    twin = linked(tmp_path / "twin", path)
    journal_folder(journal_home).mkdir(mode=0o700)
    journal = journal_folder(journal_home) / journal_name(path)
    plant("other mode", journal, path)
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR")
    assert outcome.printed.splitlines() == [
        f"An error occurred: {str(journal)!r} is not a journal this module wrote (its mode is 644, not 600): it is ignored",
        f"An error occurred: {str(path)!r} must be written in place, and no journal can be kept for it: "
        f"{str(journal)!r} is taken by something this module did not make",
    ]
    assert path.read_bytes() == twin.read_bytes() == SIX.encode()


def as_nobody(code):
    """Runs `code` as an unprivileged user."""
    done = run_python(f"import os\nos.setgid({NOBODY})\nos.setuid({NOBODY})\n{code}", fakes=False)
    assert done.returncode == 0, done.stderr


@pytest.fixture
def sticky_folder():
    """A folder everyone may add files to and only their owner remove, as /tmp is."""
    shared = Path(tempfile.mkdtemp(prefix="menugraft-sticky-"))
    shared.chmod(0o1777)
    yield shared
    shutil.rmtree(shared)


@posix_only
@as_root
def test_journal_planted_beside_the_page_by_another_user_is_never_read(tmp_path, sticky_folder):
    # The name an earlier release looked for beside the page, with a body it would have written in.
    path = make_file(sticky_folder, SIX)
    twin = linked(tmp_path / "twin", path)
    name, body = f".menugraft.{path.stat().st_ino}.journal", planted(path)
    as_nobody(f"open({str(sticky_folder / name)!r}, 'wb').write({body!r})")
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome("", "None", None)
    assert path.read_bytes() == twin.read_bytes() == INSERTED
    assert (sticky_folder / name).read_bytes() == body


@posix_only
@as_root
def test_journal_folder_made_by_another_user_is_neither_read_nor_written(tmp_path, folder, sticky_folder):
    path = make_file(folder, SIX)
    twin = linked(tmp_path / "twin", path)
    place = journal_folder(sticky_folder)
    as_nobody(
        f"os.mkdir({str(place)!r}, 0o700)\n"
        f"with open({str(place / journal_name(path))!r}, 'wb') as file:\n    file.write({planted(path)!r})\n"
        f"os.chmod({str(place / journal_name(path))!r}, 0o600)\n"
    )
    outcome = call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR", env={"XDG_STATE_HOME": str(sticky_folder)})
    assert outcome.printed.splitlines() == [
        f"An error occurred: no journal is read where others may have put it: {str(place)!r} belongs to another user",
        f"An error occurred: {str(path)!r} must be written in place, and no journal can be kept for it: "
        f"{str(place)!r} belongs to another user",
    ]
    assert path.read_bytes() == twin.read_bytes() == SIX.encode()


def rekeyed(journal, path):
    """The journal's text with its header naming `path`'s device and inode instead."""
    head, _, texts = journal.read_bytes().partition(b"\n")
    fields = head.split(b" ")
    status = os.stat(path)
    fields[3:5] = [str(status.st_dev).encode(), str(status.st_ino).encode()]
    return b" ".join(fields) + b"\n" + texts


@posix_only
@pytest.mark.parametrize(
    ("found", "printed", "expect"),
    [
        # a fresh copy of the old text, as a host that unpacks its files anew would make
        (SIX, "", INSERTED),
        # an empty file
        ("", "Target line 'ANCHOR' not found in file. Code not added.\n", b""),
    ],
)
def test_orphaned_journal_is_not_applied_to_a_new_file_with_its_inode(tmp_path, folder, journal_home, found, printed, expect):
    gone = make_file(folder, SIX)
    linked(tmp_path / "twin", gone)
    killed_edit(tmp_path, gone, 12, "ANCHOR")
    [orphan] = journals(journal_home)
    # The new file stands where the old one's inode would be found again: its journal is rekeyed to it.
    path = folder / "new.txt"
    path.write_text(found)
    journal = journal_folder(journal_home) / journal_name(path)
    journal.write_bytes(rekeyed(journal_folder(journal_home) / orphan, path))
    journal.chmod(0o600)
    (journal_folder(journal_home) / orphan).unlink()
    assert call(tmp_path, "add_code_after_line", str(path), X, "ANCHOR") == Outcome(printed, "None", None)
    assert path.read_bytes() == expect
    assert journals(journal_home) == []
