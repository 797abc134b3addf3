"""The type stubs in the wheel: installed where editors and mypy look, naming what the modules hold, and
with the parameters that the functions really bind.

The functions have no text signatures, so mypy's stubtest checks the names the modules hold but not the
parameters; those are checked here by calling each function with the stub's names as keywords.
"""

import ast
import importlib.util
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import run_python

SITE = Path(importlib.util.find_spec("Vandrel").origin).parent
MODULES = ["Vandrel", "Menugraft"]


def stub(module):
    return SITE / f"{module}.pyi"


def stub_functions(module):
    """(name, parameter names, positional only) of each function in the installed stub."""
    functions = []
    for node in ast.parse(stub(module).read_text()).body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            assert not (arguments.defaults or arguments.kw_defaults or arguments.vararg or arguments.kwarg or arguments.kwonlyargs)
            names = [argument.arg for argument in arguments.posonlyargs + arguments.args]
            functions.append((node.name, names, bool(arguments.posonlyargs)))
    return functions


def in_fresh_interpreter(tmp_path, code):
    # Importing Menugraft runs its install: pointed at an empty folder, it finds no files to edit.
    result = run_python(f"import sys\nsys._MEIPASS = {str(tmp_path)!r}\n" + textwrap.dedent(code), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("module", MODULES)
def test_stub_is_installed_beside_the_module_and_as_a_stub_package(module):
    assert (SITE / f"{module}-stubs" / "__init__.pyi").read_bytes() == stub(module).read_bytes()


def test_stubtest_finds_the_stubs_true_to_the_modules(tmp_path):
    out = in_fresh_interpreter(
        tmp_path,
        """
        from mypy.stubtest import test_stubs, parse_options
        print("errors", test_stubs(parse_options(["Vandrel", "Menugraft"])))
        """,
    )
    assert out.splitlines()[-1] == "errors 0", out


@pytest.mark.parametrize("module", MODULES)
def test_editors_find_a_docstring_for_the_module_and_every_function(module):
    # Editors show docstrings on hover, not the comments above a definition.
    tree = ast.parse(stub(module).read_text())
    functions = [node for node in tree.body if isinstance(node, ast.FunctionDef)]
    assert ast.get_docstring(tree) and functions
    assert [node.name for node in functions if not ast.get_docstring(node)] == []


@pytest.mark.parametrize("module", MODULES)
def test_stub_parameters_bind_on_the_real_functions(tmp_path, module):
    functions = stub_functions(module)
    assert len(functions) == {"Vandrel": 6, "Menugraft": 5}[module]
    # Every split of the parameters into positional and keyword arguments, with one keyword too many:
    # a call whose names and order agree with the function's fails only on that keyword, before its body.
    out = in_fresh_interpreter(
        tmp_path,
        f"""
        import json
        import {module} as module
        problems = []
        for name, parameters, positional_only in {functions!r}:
            function = getattr(module, name)
            if positional_only:
                # The runtime's own wording, which names the function with its module.
                calls = [((), dict.fromkeys(parameters), f"{module}.{{name}}() takes no keyword arguments")]
            else:
                expected = f"{{name}}() got an unexpected keyword argument 'not_a_parameter'"
                calls = [
                    ((None,) * k, {{**dict.fromkeys(parameters[k:]), "not_a_parameter": None}}, expected)
                    for k in range(len(parameters) + 1)
                ]
            for args, kwargs, expected in calls:
                try:
                    function(*args, **kwargs)
                    problems.append(f"{{name}}{{args}} {{kwargs}} ran")
                except TypeError as error:
                    if str(error) != expected:
                        problems.append(f"{{name}}{{args}} {{kwargs}}: {{error}}")
        print(json.dumps(problems))
        """,
    )
    assert json.loads(out.splitlines()[-1]) == []


CLIENT = """
import Menugraft
import Vandrel

chance: float = Vandrel.Vandrel_Percentage(1, 100, 50, 50)
unit, best = Vandrel.Vandrel_Optimal_Base_Unit("casino", "table", "EUR", 100, goal=20, max_loss=100)
answer: str = Vandrel.Vandrel_Simulator(0.5, 100, 20, 100)
Menugraft.add_code_after_line("index.html", Menugraft.code1, "anchor")
Menugraft.delete_blocks_from_html_file("index.html", ("<!-- a -->", "<!-- b -->"))
wrong: str = Vandrel.Vandrel_Percentage(1, 100, 50, 50)
Vandrel.Vandrel_Simulator(1, 100, 5)
Vandrel.read_data_from_file(file_path="form_data.txt")
Menugraft.delete_blocks_from_js_file("scripts.js")
Menugraft.delete_blocks_from_js_file("scripts.js", (marker for marker in ["// a"]))
"""


def test_mypy_reads_the_installed_stubs(tmp_path):
    (tmp_path / "client.py").write_text(CLIENT)
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", "client.py"],
        cwd=tmp_path,
        env={key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "MYPYPATH")},
        capture_output=True,
        text=True,
        timeout=300,
    )
    errors = [line.split(": error: ")[0] for line in checked.stdout.splitlines() if ": error: " in line]
    # Only the last five lines are wrong (the markers are walked once per line, so a generator will not
    # do); a module without stubs would fail at its import instead.
    assert errors == ["client.py:10", "client.py:11", "client.py:12", "client.py:13", "client.py:14"], checked.stdout
