"""Importing Menugraft installs the strategy into the host's page and script; each import runs in a fresh process."""

import importlib.util
import os
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
from html.parser import HTMLParser
from pathlib import Path

import pytest

from conftest import run_python
from test_menugraft_functions import SHORT_WAIT, gave_up, lock_held

HOST = Path(__file__).resolve().parent.parent / "host"
UI_FILES = ("index.html", "scripts.js")


def snippet(*rows):
    """A text that starts with a line break and has each (blanks, text) row on a line of its own."""
    return "\n" + "".join(" " * blanks + text + "\n" for blanks, text in rows)


CODE1 = snippet((44, '<option value="Vandrel">Vandrel</option>'))
CODE2 = snippet(
    (36, '<div id="option_menu_DS_vandrel_container" class="hidden">'),
    (40, '<select id="option_menu_DS_vandrel" name="option_menu_DS_vandrel" >'),
    (44, '<option value="" disabled selected>The double street to leave open:</option>'),
    (44, '<option value="1">1/6</option>'),
    (44, '<option value="2">7/12</option>'),
    (44, '<option value="3">13/18</option>'),
    (44, '<option value="4">19/24</option>'),
    (44, '<option value="5">25/30</option>'),
    (44, '<option value="6">31/36</option>'),
    (40, "</select> "),
)
CODE3 = snippet((0, "toggleVandrelOptions();"))
CODE4 = snippet(
    (0, "function toggleVandrelOptions() {"),
    (4, "var strategyDropdown = document.getElementById('option_menu_strategy');"),
    (4, "var vandrelOptions = document.getElementById('option_menu_DS_vandrel_container'); "),
    (4, "var vandrelMenu = document.getElementById('option_menu_DS_vandrel'); "),
    (0, ""),
    (4, "// Event listener for strategy selection"),
    (4, "strategyDropdown.addEventListener('change', function () {"),
    (8, "if (this.value === 'Vandrel') {"),
    (12, "vandrelOptions.classList.remove('hidden'); "),
    (12, "vandrelMenu.setAttribute('required', 'required');"),
    (8, "} else {"),
    (12, "vandrelOptions.classList.add('hidden'); "),
    (12, "vandrelMenu.removeAttribute('required'); "),
    (12, 'vandrelMenu.value = ""; '),
)
A1 = '<option value="Meridane">Meridane</option> '
A2 = " " * 40 + (
    '<input type="number" id="tollovar_center_input" name="tollovar_center" '
    'placeholder="Your lucky number" min="1" max="36">'
)
A3 = "toggleQuillonOptions();"
A4 = 'tollovarInput.value = "";'
NOT_FOUND_A1 = f"Target line '{A1}' not found in file. Code not added."


def host_lines(name):
    return (HOST / name).read_text().splitlines()


def with_insertion(lines, anchor, code, copied):
    """`lines` with `code` placed after the first line holding `anchor` and `copied` lines after it, those
    lines standing once more after the code; a form that copies also keeps the code's leading empty line."""
    at = next(i for i, line in enumerate(lines) if anchor in line)
    code_lines = code.split("\n")[1:-1]
    if copied == 0:
        return lines[: at + 1] + code_lines + lines[at + 1 :]
    return lines[: at + 1 + copied] + [""] + code_lines + lines[at + 1 :]


def installed_page(lines):
    return with_insertion(with_insertion(lines, A1, CODE1, 0), A2, CODE2, 1)


def installed_script(lines):
    return with_insertion(with_insertion(lines, A3, CODE3, 0), A4, CODE4, 3)


def ui_copy(folder, names=UI_FILES):
    folder.mkdir(parents=True, exist_ok=True)
    for name in names:
        shutil.copyfile(HOST / name, folder / name)
    return folder


def contents(folder):
    return {name: (folder / name).read_bytes() for name in UI_FILES if (folder / name).exists()}


def install(cwd, before_import="", after_import=""):
    """Runs `import Menugraft` in a fresh interpreter, with `before_import` and `after_import` around it."""
    code = "import sys\n" + textwrap.dedent(before_import) + "import Menugraft\n" + textwrap.dedent(after_import)
    return run_python(code, cwd=cwd, fakes=False)


def assert_installed(folder):
    assert (folder / "index.html").read_text().splitlines() == installed_page(host_lines("index.html"))
    assert (folder / "scripts.js").read_text().splitlines() == installed_script(host_lines("scripts.js"))


def test_module_texts_are_the_snippets(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    result = install(
        tmp_path,
        f"sys._MEIPASS = {str(ui)!r}\n",
        "print(repr([Menugraft.code1, Menugraft.code2, Menugraft.code3, Menugraft.code4]))\n",
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == repr([CODE1, CODE2, CODE3, CODE4]) + "\n"


@pytest.mark.parametrize("packed", [True, False], ids=["packed-host", "module-folder"])
def test_install_edits_the_ui_folder_and_nothing_else(tmp_path, packed):
    # Both folders hold the host's files: only the chosen one may change.
    ui = ui_copy(tmp_path / "ui")
    beside = ui_copy(tmp_path / "beside")
    shutil.copy(importlib.util.find_spec("Menugraft").origin, beside)
    chosen, other = (ui, beside) if packed else (beside, ui)
    untouched = contents(other)
    listings = {folder: sorted(folder.iterdir()) for folder in (ui, beside)}
    result = install(
        tmp_path,
        f"""
        import os
        sys.path.insert(0, {str(beside)!r})
        {f"sys._MEIPASS = {str(ui)!r}" if packed else ""}
        abspath_calls = []
        real_abspath = os.path.abspath
        os.path.abspath = lambda path: abspath_calls.append(path) or real_abspath(path)
        """,
        """
        os.path.abspath = real_abspath
        print(os.path.dirname(Menugraft.__file__))
        print(abspath_calls[0] == Menugraft.__file__)
        print(Menugraft.base_path)
        print(Menugraft.file_path_html)
        print(Menugraft.file_path_js)
        """,
    )
    assert result.returncode == 0, result.stderr
    # The fall-back folder is worked out first, even when the packed host's folder is then used.
    assert result.stdout.splitlines() == [
        str(beside),
        "True",
        str(chosen),
        str(chosen / "index.html"),
        str(chosen / "scripts.js"),
    ]
    assert_installed(chosen)
    assert contents(other) == untouched
    # No temporary file is left behind.
    assert {folder: sorted(folder.iterdir()) for folder in (ui, beside)} == listings


def test_empty_meipass_means_the_working_directory(tmp_path):
    ui_copy(tmp_path)
    result = install(tmp_path, 'sys._MEIPASS = ""\n', "print(Menugraft.file_path_html, Menugraft.file_path_js)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "index.html scripts.js\n"
    assert_installed(tmp_path)


class TagBalance(HTMLParser):
    """Checks that every element is closed in order, and collects the element ids."""

    VOID = {"meta", "link", "input", "br", "img", "hr"}

    def __init__(self):
        super().__init__()
        self.open, self.ids, self.errors = [], [], []

    def handle_starttag(self, tag, attrs):
        self.ids += [value for name, value in attrs if name == "id"]
        if tag not in self.VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if not self.open or self.open.pop() != tag:
            self.errors.append(f"unexpected </{tag}> at line {self.getpos()[0]}")


def test_installed_page_is_well_formed_with_unique_ids(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    result = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    assert result.returncode == 0, result.stderr
    checker = TagBalance()
    checker.feed((ui / "index.html").read_text())
    assert checker.errors == [] and checker.open == []
    assert len(checker.ids) == len(set(checker.ids))
    assert {"option_menu_DS_vandrel_container", "option_menu_DS_vandrel"} <= set(checker.ids)


def test_missing_script_is_reported_while_the_page_is_installed(tmp_path):
    ui = ui_copy(tmp_path / "ui", names=["index.html"])
    result = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    assert result.returncode == 0, result.stderr
    error = f"An error occurred: [Errno 2] No such file or directory: {str(ui / 'scripts.js')!r}"
    assert result.stdout.splitlines() == [error, error]
    assert (ui / "index.html").read_text().splitlines() == installed_page(host_lines("index.html"))
    assert not (ui / "scripts.js").exists()


def test_menu_anchor_without_its_blank_gets_no_entry(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    page = (ui / "index.html").read_text()
    assert page.count(A1) == 1
    lines = [line.rstrip(" ") if A1 in line else line for line in host_lines("index.html")]
    (ui / "index.html").write_text("\n".join(lines) + "\n")
    result = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == NOT_FOUND_A1 + "\n"
    assert (ui / "index.html").read_text().splitlines() == with_insertion(lines, A2, CODE2, 1)
    assert (ui / "scripts.js").read_text().splitlines() == installed_script(host_lines("scripts.js"))


def test_second_import_in_one_process_edits_nothing(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    result = install(
        tmp_path,
        f"sys._MEIPASS = {str(ui)!r}\n",
        """
        import importlib, pathlib
        first = Menugraft
        ui = pathlib.Path(sys._MEIPASS)
        after_first = [(ui / name).read_bytes() for name in ("index.html", "scripts.js")]
        import Menugraft
        del sys.modules["Menugraft"]
        import Menugraft
        print(Menugraft is first, importlib.reload(Menugraft) is first)
        print(after_first == [(ui / name).read_bytes() for name in ("index.html", "scripts.js")])
        """,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True", "True"]
    assert_installed(ui)


def test_second_process_finds_every_step_done(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    first = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    after_first = contents(ui)
    second = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    assert (first.returncode, first.stdout, second.returncode, second.stdout) == (0, "", 0, ""), second.stderr
    assert contents(ui) == after_first
    assert_installed(ui)


def test_each_step_is_skipped_on_its_own(tmp_path):
    # The first start finds no script; the next one installs the script and leaves the page alone.
    ui = ui_copy(tmp_path / "ui", names=["index.html"])
    install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    page = (ui / "index.html").read_bytes()
    shutil.copyfile(HOST / "scripts.js", ui / "scripts.js")
    result = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    assert (result.returncode, result.stdout) == (0, ""), result.stderr
    assert (ui / "index.html").read_bytes() == page
    assert_installed(ui)


def run_script(cwd, code):
    result = run_python(textwrap.dedent(code), cwd=cwd, fakes=False)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_failing_body_reports_init_and_the_next_import_runs_it_again(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    out = run_script(
        tmp_path,
        f"""
        import sys, traceback
        sys._MEIPASS = 5
        try:
            import Menugraft
        except TypeError as error:
            entries = [(entry.name, entry.filename) for entry in traceback.extract_tb(error.__traceback__)]
            print(("init Menugraft", "menugraft/module.cpp") in entries, "Menugraft" in sys.modules)
        sys._MEIPASS = {str(ui)!r}
        import Menugraft
        print(Menugraft.base_path == sys._MEIPASS)
        """,
    )
    assert out == ["True False", "True"]
    assert_installed(ui)


def test_interrupt_during_an_install_step_ends_the_import(tmp_path):
    # The second rewrite (the sub-menu) is interrupted as its new text is about to be written.
    ui = ui_copy(tmp_path / "ui")
    out = run_script(
        tmp_path,
        f"""
        import builtins, sys, traceback
        sys._MEIPASS = {str(ui)!r}
        real_open = builtins.open
        writes = []
        def interrupting_open(file, mode="r", *args, **kwargs):
            if mode == "w":
                writes.append(file)
                if len(writes) == 2:
                    raise KeyboardInterrupt
            return real_open(file, mode, *args, **kwargs)
        builtins.open = interrupting_open
        try:
            import Menugraft
        except KeyboardInterrupt as interrupt:
            names = [entry.name for entry in traceback.extract_tb(interrupt.__traceback__)]
            print(names[names.index("init Menugraft") :])
        """,
    )
    assert out == ["['init Menugraft', 'Menugraft.add_code_after_two_lines', 'interrupting_open']"]
    # The menu entry stays; the sub-menu is not half-written; no temporary file is left.
    assert (ui / "index.html").read_text().splitlines() == with_insertion(host_lines("index.html"), A1, CODE1, 0)
    assert (ui / "scripts.js").read_bytes() == (HOST / "scripts.js").read_bytes()
    assert sorted(p.name for p in ui.iterdir()) == sorted(UI_FILES)


def test_removal_gives_back_the_host_lines_after_an_install(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    result = install(
        tmp_path,
        f"sys._MEIPASS = {str(ui)!r}\n",
        """
        Menugraft.delete_blocks_from_html_file(
            Menugraft.file_path_html, ['value="Vandrel"', 'id="option_menu_DS_vandrel_container"']
        )
        Menugraft.delete_blocks_from_js_file(Menugraft.file_path_js, ["toggleVandrelOptions"])
        """,
    )
    assert (result.returncode, result.stdout) == (0, ""), result.stderr
    # Only the empty line that each copying insertion put in front of its text stays.
    page, script = host_lines("index.html"), host_lines("scripts.js")
    after_a2 = next(i for i, line in enumerate(page) if A2 in line) + 2
    after_a4 = next(i for i, line in enumerate(script) if A4 in line) + 4
    assert (ui / "index.html").read_text().splitlines() == page[:after_a2] + [""] + page[after_a2:]
    assert (ui / "scripts.js").read_text().splitlines() == script[:after_a4] + [""] + script[after_a4:]


def test_called_directly_an_insertion_adds_its_text_again(tmp_path):
    # Only the install at import looks for its own text; the exported function does as it is told.
    ui = ui_copy(tmp_path / "ui")
    result = install(
        tmp_path,
        f"sys._MEIPASS = {str(ui)!r}\n",
        f"Menugraft.add_code_after_line(Menugraft.file_path_html, Menugraft.code1, {A1!r})\n",
    )
    assert (result.returncode, result.stdout) == (0, ""), result.stderr
    twice = with_insertion(installed_page(host_lines("index.html")), A1, CODE1, 0)
    assert (ui / "index.html").read_text().splitlines() == twice


# Each importer says it is ready, then waits for the go on its standard input, so that all of them import
# at the same moment.
AT_ONCE = """
import sys
sys._MEIPASS = sys.argv[1]
print("ready", flush=True)
sys.stdin.readline()
import Menugraft
"""


def import_at_once(ui, processes):
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    importers = [
        subprocess.Popen(
            [sys.executable, "-c", AT_ONCE, str(ui)],
            env=environment,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for _ in range(processes)
    ]
    for importer in importers:
        assert importer.stdout.readline() == "ready\n"
    for importer in importers:
        importer.stdin.write("\n")
        importer.stdin.flush()
    return [importer.communicate(timeout=120) + (importer.returncode,) for importer in importers]


# Without the lock, 2 importers duplicated a snippet in about 3% to 5% of rounds and 4 in 7% to 15%; 135
# rounds miss a 5% rate with a chance of 0.95**135, about 1 in 1000.
@pytest.mark.parametrize("processes", [2, 4])
def test_importers_at_the_same_moment_install_each_snippet_once(tmp_path, processes):
    for round_number in range(135):
        ui = ui_copy(tmp_path / str(round_number))
        outcomes = import_at_once(ui, processes)
        assert outcomes == [("", "", 0)] * processes, f"round {round_number}"
        assert_installed(ui)
        assert sorted(p.name for p in ui.iterdir()) == sorted(UI_FILES)
        shutil.rmtree(ui)


def test_install_leaves_no_lock_held(tmp_path):
    # Every host file's lock is let go by the end of the import: the same process may lock them again.
    pytest.importorskip("fcntl")
    ui = ui_copy(tmp_path / "ui")
    result = install(
        tmp_path,
        f"sys._MEIPASS = {str(ui)!r}\n",
        """
        import fcntl, os
        for path in (Menugraft.file_path_html, Menugraft.file_path_js):
            fd = os.open(path, os.O_RDONLY)
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            os.close(fd)
        print("free")
        """,
    )
    assert (result.returncode, result.stdout) == (0, "free\n"), result.stderr
    assert_installed(ui)


# A flock that always fails as on a mount without locks, for the interpreter to preload.
NO_FLOCK = """
#include <errno.h>
int flock(int fd, int operation) {
    (void)fd;
    (void)operation;
    errno = ENOLCK;
    return -1;
}
"""


@pytest.fixture(scope="module")
def failing_flock(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None or not sys.platform.startswith("linux"):
        pytest.skip("simulates a file system without locks by preloading a flock of its own (Linux, a C compiler)")
    folder = tmp_path_factory.mktemp("no-flock")
    (folder / "no_flock.c").write_text(NO_FLOCK)
    library = folder / "no_flock.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(folder / "no_flock.c")], check=True)
    # After whatever is preloaded already (the sanitizer run's runtimes must come first).
    return {"LD_PRELOAD": " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)]))}


def test_install_without_any_lock_says_so_once_and_goes_on(tmp_path, failing_flock):
    ui = ui_copy(tmp_path / "ui")
    code = f"import sys\nsys._MEIPASS = {str(ui)!r}\nimport Menugraft\n"
    result = run_python(code, cwd=tmp_path, fakes=False, env=failing_flock)
    notice = f"An error occurred: no lock can be had on {str(ui / 'index.html')!r} ([Errno 37] No locks available): editing without one"
    assert (result.returncode, result.stdout, result.stderr) == (0, notice + "\n", "")
    assert_installed(ui)
    assert sorted(p.name for p in ui.iterdir()) == sorted(UI_FILES)


@pytest.mark.skipif(not hasattr(signal, "SIGSTOP"), reason="stops the holder with SIGSTOP")
def test_import_gives_up_on_a_stopped_holder_within_the_bound(tmp_path):
    ui = ui_copy(tmp_path / "ui")
    page = ui / "index.html"
    before = page.read_bytes()
    with lock_held(page) as pid:
        os.kill(pid, signal.SIGSTOP)
        try:
            code = f"import sys\nsys._MEIPASS = {str(ui)!r}\nimport Menugraft\n"
            result = run_python(code, cwd=tmp_path, fakes=False, env=SHORT_WAIT)
        finally:
            os.kill(pid, signal.SIGCONT)
    # Both steps on the page give up, each naming the holder; the script is installed all the same.
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == [f"An error occurred: {gave_up(page, pid)}"] * 2
    assert page.read_bytes() == before
    assert (ui / "scripts.js").read_text().splitlines() == installed_script(host_lines("scripts.js"))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs are POSIX's")
def test_fifo_as_the_page_is_refused_without_hanging(tmp_path):
    ui = ui_copy(tmp_path / "ui", names=["scripts.js"])
    os.mkfifo(ui / "index.html")
    result = install(tmp_path, f"sys._MEIPASS = {str(ui)!r}\n")
    refused = f"An error occurred: {str(ui / 'index.html')!r} is not a regular file: it is left as it is"
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == [refused, refused]
    assert stat.S_ISFIFO(os.lstat(ui / "index.html").st_mode)
    assert (ui / "scripts.js").read_text().splitlines() == installed_script(host_lines("scripts.js"))
