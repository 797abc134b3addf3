"""The PyInstaller hooks: found through the distribution's entry point, and naming exactly what each
extension imports from its compiled code, which PyInstaller cannot see."""

import importlib.util
import json
import os
import runpy
import subprocess
import sys
from importlib.metadata import entry_points
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
HOST = TESTS.parent / "host"
RECORDER = TESTS / "record_imports.py"


def hook_dirs():
    (entry,) = [entry for entry in entry_points(group="pyinstaller40", name="hook-dirs") if entry.dist.name == "vandrel-strategy"]
    return entry.load()()


def hidden_imports(module):
    (folder,) = hook_dirs()
    path = Path(folder) / f"hook-{module}.py"
    return path, runpy.run_path(str(path))["hiddenimports"]


def record(module, work, preload=()):
    """What the recorder saw, run in a fresh interpreter that nothing on PYTHONPATH reaches."""
    work.mkdir()
    completed = subprocess.run(
        [sys.executable, "-I", str(RECORDER), module, str(HOST), str(work), *preload],
        cwd=work,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout.splitlines()[-1])


def test_the_entry_point_names_the_installed_hook_folder():
    (folder,) = hook_dirs()
    assert sorted(name for name in os.listdir(folder) if name.startswith("hook-")) == ["hook-Menugraft.py", "hook-Vandrel.py"]
    # Installed beside the extensions, not taken from the source tree.
    assert Path(folder).parent == Path(importlib.util.find_spec("Vandrel").origin).parent


@pytest.mark.parametrize("module", ["Vandrel", "Menugraft"])
def test_hook_lists_what_the_extension_imports(module, tmp_path):
    # The first run learns which modules end up loaded; the second loads them all before the extension,
    # so that every import the extension asks for is seen, also of a module some other one loaded first.
    first = record(module, tmp_path / "first")
    second = record(module, tmp_path / "second", first["loaded"])
    imported = set(first["direct"]) | set(second["direct"])
    path, listed = hidden_imports(module)
    missing = sorted(imported - set(listed))
    extra = sorted(set(listed) - imported)
    assert not missing and not extra, (
        f"{path.name} is out of date: add {missing} to its hiddenimports, remove {extra};"
        f" {module} imports {sorted(imported)} at run time"
    )
    assert len(listed) == len(set(listed))
