"""Puts one set of stand-ins for the host's modules in place, under the host's own names.

Vandrel imports the host's Rotamat and Live_Graph when it loads. This project has two sets of them: the
demo's simulated table (host/, SIMULATED here) and the tests' recording fakes, whose folder the tests name
themselves. Whoever imports Vandrel installs the set it means, loaded from that set's folder, so that the
order of sys.path never decides.
"""

import importlib.util
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SIMULATED = ROOT / "host"
# In import order: a recording fake of Live_Graph imports Rotamat.
NAMES = ("Rotamat", "Live_Graph")


def install(folder, names=NAMES):
    """Loads `folder`/<name>.py as sys.modules[name] for each name; returns the modules in that order.

    A name already installed from the same file is kept; one installed from another file is refused,
    since Vandrel would then talk to a host that the caller did not choose.
    """
    modules = []
    for name in names:
        path = (Path(folder) / f"{name}.py").resolve()
        present = sys.modules.get(name)
        if present is not None:
            origin = getattr(present, "__file__", None)
            if origin is None or Path(origin).resolve() != path:
                raise RuntimeError(f"{name} is already the module from {origin}, not from {path}")
            modules.append(present)
            continue
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        # In sys.modules before it runs, as an import would do, so that its own imports of it find it.
        sys.modules[name] = module
        try:
            spec.loader.exec_module(module)
        except BaseException:
            del sys.modules[name]
            raise
        modules.append(module)
    return modules
