"""Loading Vandrel: the namespace, the order of its imports, failed imports (its guards: test_module_frames.py)."""

import textwrap
import types

import pytest

from conftest import run_python

NAMES = [
    "Rotamat",
    "Live_Graph",
    "time",
    "random",
    "datetime",
    "os",
    "json",
    "read_data_from_file",
    "process_data",
    "Vandrel_Strategy",
    "Vandrel_Simulator",
    "Vandrel_Percentage",
    "Vandrel_Optimal_Base_Unit",
]
FUNCTIONS = NAMES[7:]


def test_namespace_holds_the_names_in_binding_order(vandrel):
    import datetime
    import json
    import os
    import random
    import time

    import Live_Graph
    import Rotamat

    bound = [name for name in vars(vandrel) if not name.startswith("__")]
    assert bound == NAMES
    assert vandrel.__builtins__ is __import__("builtins")
    expected = [Rotamat, Live_Graph, time, random, datetime.datetime, os, json]
    assert all(getattr(vandrel, name) is value for name, value in zip(NAMES, expected))
    assert vandrel.__doc__ is None
    assert not hasattr(vandrel, "estimate_goal_percentage")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_builtins_of_the_module(vandrel, name):
    function = getattr(vandrel, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__module__ == "Vandrel"
    assert function.__name__ == function.__qualname__ == name
    assert function.__doc__ is None
    assert function.__self__ is vandrel


# Host modules that count how often they are imported and record what was loaded before them.
HOST_MODULES = {
    "Rotamat.py": "import sys\nsys.rotamat_imports = getattr(sys, 'rotamat_imports', 0) + 1\n",
    "Live_Graph.py": "import sys\nsys.live_graph_saw = sorted(m for m in ('random', 'json') if m in sys.modules)\n"
    "class LiveGraph: pass\n",
}


@pytest.fixture
def host_dir(tmp_path):
    for name, text in HOST_MODULES.items():
        (tmp_path / name).write_text(text)
    return tmp_path


def run_in(host_dir, code):
    result = run_python(f"import sys\nsys.path.insert(0, {str(host_dir)!r})\n" + textwrap.dedent(code), fakes=False)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_imports_happen_in_order_inside_the_import(host_dir):
    out = run_in(
        host_dir,
        """
        wanted = ["Rotamat", "Live_Graph", "time", "random", "datetime", "os", "json"]
        first_seen = []
        class Recorder:
            def find_spec(self, name, path=None, target=None):
                if name in wanted and name not in first_seen:
                    first_seen.append(name)
        already = [name for name in wanted if name in sys.modules]
        sys.meta_path.insert(0, Recorder())
        import Vandrel
        print(already + first_seen == [n for n in wanted if n in already] + [n for n in wanted if n not in already])
        print(sorted(set(already + first_seen)) == sorted(wanted), sys.live_graph_saw)
        """,
    )
    assert out.split() == ["True", "True", "[]"]


def test_failed_import_keeps_what_was_done_and_can_be_retried(host_dir):
    (host_dir / "Live_Graph.py").rename(host_dir / "Live_Graph.later")
    out = run_in(
        host_dir,
        """
        import traceback
        try:
            import Vandrel
        except ModuleNotFoundError as error:
            entries = [(e.name, e.filename) for e in traceback.extract_tb(error.__traceback__)]
            print(error.name, ("init Vandrel", "vandrel/module.cpp") in entries)
        print("Rotamat" in sys.modules, "Vandrel" in sys.modules)
        import os
        os.rename(sys.path[0] + "/Live_Graph.later", sys.path[0] + "/Live_Graph.py")
        import importlib
        importlib.invalidate_caches()
        import Vandrel
        print(callable(Vandrel.Vandrel_Simulator), sys.rotamat_imports)
        """,
    )
    # Rotamat was imported by the failed attempt and is not imported again.
    assert out.split() == ["Live_Graph", "True", "True", "False", "True", "1"]


def test_failed_exec_keeps_the_names_bound_before_the_failure(host_dir):
    # A Live_Graph that fails once hands out the module object that the failed import abandons.
    (host_dir / "Live_Graph.py").write_text(
        "import sys\n"
        "if not hasattr(sys, 'abandoned'):\n"
        "    sys.abandoned = sys.modules['Vandrel']\n"
        "    raise ImportError('window not ready')\n"
        "class LiveGraph: pass\n"
    )
    out = run_in(
        host_dir,
        """
        try:
            import Vandrel
        except ImportError as error:
            print(error)
        abandoned = sys.abandoned
        print(sorted(n for n in vars(abandoned) if not n.startswith("__")))
        import Vandrel
        print(Vandrel is not abandoned, hasattr(Vandrel, "Vandrel_Simulator"))
        """,
    )
    assert out.splitlines() == ["window not ready", "['Rotamat']", "True True"]


def test_missing_builtin_fails_the_import(host_dir):
    out = run_in(
        host_dir,
        """
        import builtins, traceback
        saved = builtins.max
        del builtins.max
        try:
            import Vandrel
        except NameError as error:
            failure = error
        # Back before the traceback is read: from 3.13 on, reading it imports modules that need max.
        builtins.max = saved
        print(failure, traceback.extract_tb(failure.__traceback__)[-1].name)
        print("Rotamat" in sys.modules)
        """,
    )
    assert out.splitlines() == ["name 'max' is not defined init Vandrel", "False"]


def test_loading_outside_the_import_system_registers_the_module(host_dir):
    out = run_in(
        host_dir,
        """
        import _imp, importlib.util
        module = _imp.create_dynamic(importlib.util.find_spec("Vandrel"))
        _imp.exec_dynamic(module)
        import Vandrel
        print(sys.modules["Vandrel"] is module, Vandrel is module, module.__file__.endswith((".so", ".pyd")))
        """,
    )
    assert out.split() == ["True", "True", "True"]
