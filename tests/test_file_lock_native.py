"""The per-file lock without Python, through its test tool: the POSIX form here, the Windows form under wine.

Processes are interleaved through their pipes: a holder says "held" once it has the lock, a waiter says
"waiting" at the first question of its stop check, which it is asked only once the lock was not free.
"""

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
LOCK = ROOT / "menugraft" / "lock"
FLAGS = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror", f"-I{ROOT}"]
# Every run ends by itself; this only keeps a broken build from hanging the suite.
RUN_LIMIT = 120
LONG_BOUND = 60_000
SHORT_BOUND = 50
ROUNDS = 300

pytestmark = pytest.mark.skipif(os.name == "nt", reason="drives the tool through POSIX paths and signals")


def zig_command():
    """The zig compiler: $ZIG (a command line), zig on PATH, or PyPI's ziglang in this interpreter."""
    if os.environ.get("ZIG"):
        return shlex.split(os.environ["ZIG"])
    if shutil.which("zig"):
        return [shutil.which("zig")]
    found = subprocess.run([sys.executable, "-c", "import ziglang"], capture_output=True)
    return [sys.executable, "-m", "ziglang"] if found.returncode == 0 else None


def compile_tool(compiler, form, out):
    sources = [LOCK / f"file_lock_{form}.cpp", LOCK / f"process_mark_{form}.cpp", LOCK / "tools" / "lock_tool.cpp"]
    command = [*compiler, *FLAGS, *map(str, sources), "-o", str(out)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"{shlex.join(command)} failed:\n{done.stdout}\n{done.stderr}"
    return out


class Tool:
    def __init__(self, form, command, env=None):
        self.form = form
        self.command = command
        self.env = env
        self.started = []

    def name(self, path):
        """The path as the tool's platform spells it (wine shows the root folder as drive Z:)."""
        return str(path) if self.form == "posix" else "Z:" + str(path).replace("/", "\\")

    def start(self, *args):
        process = subprocess.Popen([*self.command, *map(str, args)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.started.append(process)
        return process

    def run(self, *args):
        done = subprocess.run([*self.command, *map(str, args)], capture_output=True, text=True, env=self.env,
                              timeout=RUN_LIMIT, stdin=subprocess.DEVNULL)
        assert done.returncode == 0, done
        return done.stdout.splitlines()

    def hold(self, path, *how):
        """A holder with the lock on `path`, and its process id as it reports it."""
        holder = self.start("hold", self.name(path), LONG_BOUND, *how)
        first = holder.stdout.readline().split()
        assert first[0] == "held", first
        return holder, int(first[1])

    def stop_all(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.wait(timeout=RUN_LIMIT)
            for stream in (process.stdin, process.stdout):
                stream.close()
        self.started.clear()


@pytest.fixture(scope="session")
def posix_tool(tmp_path_factory):
    compiler = shutil.which(os.environ.get("CXX", "c++"))
    if compiler is None:
        pytest.skip("no C++ compiler on PATH")
    exe = compile_tool([compiler], "posix", tmp_path_factory.mktemp("posix") / "lock_tool")
    return Tool("posix", [str(exe)])


@pytest.fixture(scope="session")
def windows_tool(tmp_path_factory):
    wine = shutil.which("wine64") or shutil.which("wine")
    if wine is None:
        pytest.skip("no wine to run the Windows form (Debian's wine64)")
    zig = zig_command()
    if zig is None:
        pytest.skip("no zig to build the Windows form (PyPI's ziglang, or ZIG=...)")
    exe = compile_tool([*zig, "c++", "-target", "x86_64-windows-gnu"], "windows",
                       tmp_path_factory.mktemp("windows") / "lock_tool.exe")
    # A prefix of its own, outside the work tree (a source distribution would walk its many files).
    prefix = tmp_path_factory.mktemp("wineprefix")
    env = {**os.environ, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree,mshtml="}
    yield Tool("windows", [wine, str(exe)], env)
    # The prefix's server lingers a few seconds after its last program, then exits by itself.
    subprocess.run([shutil.which("wineserver") or "wineserver", "-w"], env=env, timeout=RUN_LIMIT)


@pytest.fixture(params=["posix", "windows"])
def tool(request):
    made = request.getfixturevalue(f"{request.param}_tool")
    yield made
    made.stop_all()


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "page.html"
    path.write_text("0\n")
    return path


def test_free_lock_is_taken_without_waiting(tool, page):
    (line,) = tool.run("try", tool.name(page), SHORT_BOUND)
    assert line.split()[0] == "acquired"


def other_spelling(form, page):
    """Another name of the same file: through a link and a step up on POSIX, where the lock is the file's;
    in other case, with a "." step, on Windows, where it is its path's."""
    if form == "windows":
        return f"{str(page.parent).upper()}/./{page.name.upper()}"
    (page.parent / "sub").mkdir()
    (page.parent / "alias.html").symlink_to(page)
    return page.parent / "sub" / ".." / "alias.html"


@pytest.mark.parametrize("spelling", ["same name", "other spelling"])
def test_holder_excludes_others_and_is_named(tool, page, spelling):
    other = page if spelling == "same name" else other_spelling(tool.form, page)
    beside = page.parent / "beside.html"
    beside.write_text("0\n")
    holder, pid = tool.hold(page)

    assert tool.run("try", tool.name(other), SHORT_BOUND) == ["waiting", f"timed_out {pid}"]
    # A file beside it is not locked with it.
    assert tool.run("try", tool.name(beside), SHORT_BOUND)[0].split()[0] == "acquired"

    holder.stdin.write("release\n")
    holder.stdin.flush()
    assert holder.stdout.readline() == "released\n"
    assert tool.run("try", tool.name(other), SHORT_BOUND)[0].split()[0] == "acquired"


def test_lock_taken_again_on_its_thread_is_granted_and_keeps_the_outer_one(tool, page):
    # The holder took it a second time with no wait at all, and has let that inner one go.
    _, pid = tool.hold(page, "nested")
    assert tool.run("try", tool.name(page), SHORT_BOUND) == ["waiting", f"timed_out {pid}"]


def test_killed_holder_hands_the_lock_on(tool, page):
    holder, _ = tool.hold(page)
    waiter = tool.start("try", tool.name(page), LONG_BOUND)
    assert waiter.stdout.readline() == "waiting\n"

    holder.kill()
    outcome = waiter.stdout.readline().split()
    assert outcome[0] == "acquired"
    # Only the Windows mutex tells that its holder died holding it.
    assert outcome[2:] == (["abandoned"] if tool.form == "windows" else [])
    assert waiter.wait(timeout=RUN_LIMIT) == 0


def test_stop_check_ends_the_wait(tool, page):
    tool.hold(page)
    assert tool.run("try", tool.name(page), LONG_BOUND, 3) == ["waiting", "interrupted"]


@pytest.mark.parametrize(("kind", "error"), [("missing", 2), ("fifo", 22)])
def test_no_lock_at_all_is_not_a_timeout(posix_tool, page, kind, error):
    # ENOENT, and EINVAL for a file that is not regular; the Windows form needs no file to lock a path.
    path = page.parent / kind
    if kind == "fifo":
        os.mkfifo(path)
    assert posix_tool.run("try", path, SHORT_BOUND) == [f"unavailable {error}"]


def test_contending_rewriters_lose_no_update(tool, page):
    # Each round renames a new file over the page under the lock, so that waiters wake on a file that was
    # replaced while they waited: a lock on the old one, or none, loses rounds.
    counters = [tool.start("count", tool.name(page), ROUNDS, LONG_BOUND) for _ in range(2)]
    for counter in counters:
        counter.stdin.write("go\n")
        counter.stdin.flush()
    for counter in counters:
        assert counter.stdout.readline() == f"counted {ROUNDS}\n"
        assert counter.wait(timeout=RUN_LIMIT) == 0
    assert page.read_text() == f"{2 * ROUNDS}\n"


def test_process_mark_tells_a_running_process_from_a_gone_one(tool):
    marked = tool.start("mark")
    pid, start = marked.stdout.readline().split()
    assert tool.run("running", pid, start) == ["yes"]
    # The same id with another start is another process.
    assert tool.run("running", pid, int(start) + 1) == ["no"]
    marked.stdin.write("\n")
    marked.stdin.flush()
    assert marked.wait(timeout=RUN_LIMIT) == 0
    assert tool.run("running", pid, start) == ["no"]
