"""The module frame's guards, alike for the three modules: one module object per process, handed back by
every later import, the exec of another object refused, a second interpreter refused. Each case runs in a
fresh interpreter."""

import shutil
import textwrap
from pathlib import Path
from typing import NamedTuple

import pytest

from conftest import SECOND_INTERPRETER, run_python
from test_vandrel_init import HOST_MODULES

HOST = Path(__file__).resolve().parent.parent / "host"


class Module(NamedTuple):
    name: str
    function: str  # one of its functions
    bound: str  # a name its body binds
    # After the re-imports: an expression that counts the body's work, and its value when the body ran once.
    count: str = "None"
    once: str = "None"


MODULES = [
    # The host modules that Vandrel's body imports count their imports.
    Module("Vandrel", "Vandrel_Simulator", "Rotamat", "sys.rotamat_imports", "1"),
    Module("Vandrel_Odds", "exact_chance", "TooManyStates"),
    Module("Menugraft", "add_code_after_line", "code1"),
]
IDS = [module.name for module in MODULES]


def prepare(module, folder):
    """Puts what `module` needs to load into `folder` (its working folder); the lines that a script, and a
    second interpreter, run before importing it."""
    if module.name == "Vandrel":
        for name, text in HOST_MODULES.items():
            (folder / name).write_text(text)
        return f"import sys\nsys.path.insert(0, {str(folder)!r})\n"
    if module.name == "Menugraft":
        for name in ("index.html", "scripts.js"):
            shutil.copyfile(HOST / name, folder / name)
        return 'import sys\nsys._MEIPASS = ""\n'
    return "import sys\n"


def run_script(folder, prelude, code):
    result = run_python(prelude + textwrap.dedent(code), cwd=folder, fakes=False)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def run_on(module, folder, template):
    """Runs `template` with the module's fields filled in ({name}, {function}, ...), after its set-up."""
    return run_script(folder, prepare(module, folder), textwrap.dedent(template).format(**module._asdict()))


REIMPORTS = """
import importlib
import {name}
first, function = {name}, {name}.{function}
import {name}
same_twice = {name} is first
del sys.modules["{name}"]
import {name}
same_after_delete = {name} is first and sys.modules["{name}"] is first
reloaded = importlib.reload({name})
print(same_twice, same_after_delete, reloaded is first, {name}.{function} is function)
print({count})
"""


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_reimport_reload_and_deleted_entry_give_the_same_module(tmp_path, module):
    assert run_on(module, tmp_path, REIMPORTS) == ["True True True True", module.once]


EXEC_OF_A_SPARE = """
import _imp, importlib.util
spare = _imp.create_dynamic(importlib.util.find_spec("{name}"))
import {name}
try:
    _imp.exec_dynamic(spare)
except RuntimeError as error:
    print(error)
print(sys.modules["{name}"] is {name}, hasattr({name}, "{bound}"), hasattr(spare, "{bound}"))
"""


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_exec_of_another_module_object_is_refused(tmp_path, module):
    assert run_on(module, tmp_path, EXEC_OF_A_SPARE) == [
        f"Module '{module.name}' has already been imported. Re-initialisation is not supported.",
        "True True False",
    ]


# A first import that fails, where one can be made to, and what it raises: Vandrel without its Live_Graph,
# Menugraft with a bundle folder that is no path. The interpreter is recorded all the same.
FAILING_FIRST_IMPORT = {"Vandrel": "ModuleNotFoundError", "Menugraft": "TypeError"}


@pytest.mark.parametrize(
    ("module", "first_import_fails"),
    [(module, False) for module in MODULES] + [(m, True) for m in MODULES if m.name in FAILING_FIRST_IMPORT],
    ids=IDS + [f"{name}-after-a-failed-import" for name in IDS if name in FAILING_FIRST_IMPORT],
)
def test_second_interpreter_is_refused(tmp_path, module, first_import_fails):
    prelude = prepare(module, tmp_path)
    first_import = f"import {module.name}\n"
    if first_import_fails:
        if module.name == "Vandrel":
            (tmp_path / "Live_Graph.py").unlink()
        else:
            first_import = "sys._MEIPASS = 5\n" + first_import
        first_import = (
            f"try:\n{textwrap.indent(first_import, '    ')}"
            f"except {FAILING_FIRST_IMPORT[module.name]}:\n    print('first import failed')\n"
        )
    out = run_script(
        tmp_path,
        prelude,
        SECOND_INTERPRETER
        + first_import
        + f"print(run_in_second_interpreter({prelude + f'import {module.name}'!r}))\n",
    )
    assert out == ["first import failed"] * first_import_fails + [
        "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."
    ]
