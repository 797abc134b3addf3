"""The PyInstaller hooks: found through the distribution's entry point, and naming exactly what each
extension imports from its compiled code, which PyInstaller cannot see."""

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
HOST = TESTS.parent / "host"
RECORDER = TESTS / "record_imports.py"


# Asks the installed distribution for its hooks, as PyInstaller does: through the entry point, in a fresh
# interpreter, so that nothing of it stays loaded in this one.
HOOKS = """
import json, runpy
from importlib.metadata import entry_points
(entry,) = [e for e in entry_points(group="pyinstaller40", name="hook-dirs") if e.dist.name == "vandrel-strategy"]
folders = entry.load()()
hooks = {}
for folder in folders:
    for module in ("Vandrel", "Menugraft"):
        path = f"{folder}/hook-{module}.py"
        hooks[module] = [path, runpy.run_path(path)["hiddenimports"]]
print(json.dumps({"folders": folders, "hooks": hooks}))
"""


@pytest.fixture(scope="module")
def installed():
    completed = subprocess.run([sys.executable, "-I", "-c", HOOKS], capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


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


def test_the_entry_point_names_the_installed_hook_folder(installed):
    (folder,) = installed["folders"]
    assert sorted(name for name in os.listdir(folder) if name.startswith("hook-")) == ["hook-Menugraft.py", "hook-Vandrel.py"]
    # Installed beside the extensions, not taken from the source tree.
    assert Path(folder).parent == Path(importlib.util.find_spec("Vandrel").origin).parent


@pytest.mark.parametrize("module", ["Vandrel", "Menugraft"])
def test_hook_lists_what_the_extension_imports(installed, module, tmp_path):
    # The first run learns which modules end up loaded; the second loads them all before the extension,
    # so that every import the extension asks for is seen, also of a module some other one loaded first.
    first = record(module, tmp_path / "first")
    second = record(module, tmp_path / "second", first["loaded"])
    imported = set(first["direct"]) | set(second["direct"])
    path, listed = installed["hooks"][module]
    path = Path(path)
    missing = sorted(imported - set(listed))
    extra = sorted(set(listed) - imported)
    assert not missing and not extra, (
        f"{path.name} is out of date: add {missing} to its hiddenimports, remove {extra};"
        f" {module} imports {sorted(imported)} at run time"
    )
    assert len(listed) == len(set(listed))
