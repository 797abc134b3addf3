"""The extensions inside a host frozen with PyInstaller (onedir), as the host ships them.

Every build goes into the test's own folder, PyInstaller's cache included, so a run depends on nothing
that an earlier one left behind.
"""

import ast
import os
import random
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import run_python

TESTS = Path(__file__).resolve().parent
HOST = TESTS.parent / "host"
APP = TESTS / "frozen_host_app.py"
UI_FILES = ("index.html", "scripts.js")

pytestmark = pytest.mark.dist

# Lines that the install adds, each of which the installed page or script holds exactly once.
INSTALLED_ONCE = {
    "index.html": ['<option value="Vandrel">Vandrel</option>', '<div id="option_menu_DS_vandrel_container" class="hidden">'],
    "scripts.js": ["toggleVandrelOptions();", "function toggleVandrelOptions() {"],
}


def freeze(work, program, *, paths=(HOST,)):
    """Freezes `program` into work/dist; returns PyInstaller's log and the bundled executable."""
    name = Path(program).stem
    command = [sys.executable, "-m", "PyInstaller", "--noconfirm", "--onedir", "--name", name]
    command += ["--distpath", str(work / "dist"), "--workpath", str(work / "build"), "--specpath", str(work)]
    command += [f"--paths={path}" for path in paths]
    for ui_file in UI_FILES:
        command += ["--add-data", f"{HOST / ui_file}{os.pathsep}."]
    # Live_Graph draws its chart with matplotlib, imported inside a function; the frozen host draws none.
    command += ["--exclude-module", "matplotlib", str(program)]
    environment = {**os.environ, "PYINSTALLER_CONFIG_DIR": str(work / "pyinstaller-config")}
    environment.pop("PYTHONPATH", None)
    built = subprocess.run(command, cwd=work, env=environment, capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    executable = work / "dist" / name / (name + (".exe" if os.name == "nt" else ""))
    return built.stderr, executable


def run(executable, cwd, env=None):
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    completed = subprocess.run([str(executable)], cwd=cwd, env={**environment, **(env or {})}, capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines()


def results(lines):
    """The program's "percentage", "record" and "reports" lines as values."""
    found = {}
    for line in lines:
        key, _, value = line.partition(" ")
        if key in ("percentage", "record", "reports"):
            found[key] = ast.literal_eval(value) if key != "percentage" else value
    return found


def save_form(appdata):
    """Saves the form values as the host does before it starts a session; the session empties the file."""
    folder = appdata / "Pallomar"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "form_data.txt").write_text('{"option_menu_strategy": "Vandrel", "option_menu_DS_vandrel": "4"}')


def unfrozen(tmp_path):
    """The same program in this virtual environment, its install pointed at a copy of the UI files."""
    ui = tmp_path / "ui"
    ui.mkdir(parents=True)
    for name in UI_FILES:
        (ui / name).write_text((HOST / name).read_text())
    save_form(tmp_path / "appdata")
    code = f"""
        import runpy, sys
        sys._MEIPASS = {str(ui)!r}
        sys.path.insert(0, {str(HOST)!r})
        runpy.run_path({str(APP)!r}, run_name="__main__")
    """
    completed = run_python(code, cwd=tmp_path, fakes=False, env={"APPDATA": str(tmp_path / "appdata")})
    assert completed.returncode == 0, completed.stderr
    return results(completed.stdout.splitlines())


def test_program_imports_nothing_the_extensions_need():
    # Else the bundle would hold those modules whatever the hooks say.
    tree = ast.parse(APP.read_text())
    imported = {alias.name for node in ast.walk(tree) if isinstance(node, ast.Import) for alias in node.names}
    imported |= {node.module for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)}
    assert imported == {"Menugraft", "Vandrel", "Rotamat", "sim_clock"}


def test_frozen_host_installs_once_and_plays_like_the_virtual_environment(tmp_path, vandrel):
    random.seed(1)
    percentage = vandrel.Vandrel_Percentage(1, 100, 50, 50).hex()
    expected = unfrozen(tmp_path / "unfrozen")

    (tmp_path / "freeze").mkdir()
    log, executable = freeze(tmp_path / "freeze", APP)
    # PyInstaller found the hooks through the installed distribution's entry point.
    for module in ("Vandrel", "Menugraft"):
        assert f"hook-{module}.py" in log
    bundle = next(executable.parent.rglob("index.html")).parent
    cwd = tmp_path / "run"
    cwd.mkdir()
    pages = []
    for _ in range(2):
        save_form(cwd / "appdata")
        out = results(run(executable, cwd, {"APPDATA": str(cwd / "appdata")}))
        assert out["percentage"] == percentage
        assert out["record"] == expected["record"]
        pages.append({name: (bundle / name).read_text() for name in UI_FILES})
    assert len(out["record"]) == 1 and out["record"][0][1:3] == ["Frozen Casino", "Vandrel"] and out["reports"] == 1
    for name, lines in INSTALLED_ONCE.items():
        held = [line.strip() for line in pages[0][name].splitlines()]
        assert [held.count(line) for line in lines] == [1] * len(lines), name
    assert pages[1] == pages[0]


BARE_HOST = {
    # Stand-ins that import nothing: what the extensions import reaches the bundle through the installed
    # distribution alone (the hooks, and the stubs, whose imports PyInstaller reads as well).
    "Rotamat.py": "",
    "Live_Graph.py": "class LiveGraph:\n    pass\n",
    "bare_host.py": textwrap.dedent(
        """
        import Menugraft
        import Vandrel
        print("installed", 'value="Vandrel"' in open(Menugraft.file_path_html).read())
        print("percentage", Vandrel.Vandrel_Percentage(1, 100, 50, 50) > 0)
        """
    ),
}


def test_host_whose_own_modules_import_nothing_runs_from_the_bundle(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    for name, text in BARE_HOST.items():
        (source / name).write_text(text)
    _, executable = freeze(tmp_path, source / "bare_host.py", paths=[source])
    out = run(executable, tmp_path)
    assert [line for line in out if line.startswith(("installed", "percentage"))] == ["installed True", "percentage True"]


def test_missing_host_modules_are_reported_at_build_time(tmp_path):
    program = tmp_path / "no_host.py"
    program.write_text("import Vandrel\n")
    log, _ = freeze(tmp_path, program, paths=[])
    assert 'Hidden import "Rotamat" not found!' in log
    assert 'Hidden import "Live_Graph" not found!' in log
