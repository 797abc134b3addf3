"""Records the modules that an extension imports itself, from its compiled code, in a fresh interpreter.

    python -I record_imports.py MODULE HOST_DIR WORK_DIR [PRELOAD ...]

imports MODULE (Vandrel or Menugraft), with the demo's stand-in host modules from HOST_DIR, calls each of
its functions, and prints as its last line a JSON object: "direct", the modules that the extension's own
code asked the import system for, and "loaded", every module loaded by the end.

These are the imports that PyInstaller cannot see. An import is the extension's own when no Python code
stands between the extension and the import system: the innermost Python frame is either the loader
running the extension's exec step or this script calling one of its functions (and not executing an
import statement of its own). Imports made by the Python code of a standard or host module are not
counted: PyInstaller reads that code.

Two ways of seeing an import, since a module already loaded raises no audit event:
- the "import" audit event, for a module loaded by the request;
- for a module named in PRELOAD, imported here before the extension and then marked: an import of a
  loaded module reads its `__spec__._initializing`, and the mark records who read it.
So a first run without PRELOAD gives the modules loaded in the end, and a second run that preloads them
all sees every request, whoever loaded the module first.
"""

import dis
import importlib
import importlib.machinery
import json
import os
import sys

MODULE, HOST_DIR, WORK_DIR = sys.argv[1:4]
PRELOAD = sys.argv[4:]
IMPORT_OPCODES = {dis.opmap["IMPORT_NAME"], dis.opmap["IMPORT_FROM"]}

direct = set()
calling = False


def from_the_extension(frame):
    code = frame.f_code
    if code.co_filename == __file__:
        return calling and code.co_code[frame.f_lasti] not in IMPORT_OPCODES
    # The exec step runs as importlib's _call_with_frames_removed(_imp.exec_dynamic, module), called
    # from ExtensionFileLoader.exec_module.
    caller = frame.f_back
    if code.co_name != "_call_with_frames_removed" or caller is None or caller.f_code.co_name != "exec_module":
        return False
    loader = caller.f_locals.get("self")
    module = caller.f_locals.get("module")
    return isinstance(loader, importlib.machinery.ExtensionFileLoader) and getattr(module, "__name__", None) == MODULE


def note(name, frame):
    if from_the_extension(frame):
        direct.add(name)


def audit(event, args):
    # The loader of a compiled module raises a second "import" event with its file name; the first one,
    # without a file name, is the request.
    if event == "import" and args[1] is None:
        note(args[0], sys._getframe(1))


class MarkedSpec(importlib.machinery.ModuleSpec):
    @property
    def _initializing(self):
        note(self.name, sys._getframe(1))
        return self.__dict__.get("_initializing", False)

    @_initializing.setter
    def _initializing(self, value):
        self.__dict__["_initializing"] = value


def preload_and_mark(names):
    for name in names:
        if name not in (MODULE, "__main__") and name not in sys.modules:
            importlib.import_module(name)
    for module in list(sys.modules.values()):
        spec = vars(module).get("__spec__") if hasattr(module, "__dict__") else None
        if type(spec) is importlib.machinery.ModuleSpec:
            spec.__class__ = MarkedSpec


def call(function, *args, fails=None):
    global calling
    calling = True
    try:
        function(*args)
    except Exception as error:
        if fails is None or not isinstance(error, fails):
            raise
    else:
        if fails is not None:
            raise AssertionError(f"{function.__name__}{args} did not fail")
    finally:
        calling = False


def load():
    global calling
    calling = True
    try:
        return importlib.import_module(MODULE)
    finally:
        calling = False


CASINO, TABLE, CURRENCY = "Probe Casino", "Roulette 1", "EUR"


def exercise_vandrel(work):
    appdata = os.path.join(work, "appdata")
    data_dir = os.path.join(appdata, "Pallomar")
    os.makedirs(data_dir)
    form = os.path.join(data_dir, "form_data.txt")
    with open(form, "w") as file:
        json.dump({"option_menu_DS_vandrel": "4"}, file)
    os.environ["APPDATA"] = appdata
    Vandrel = load()
    import Live_Graph
    import Rotamat
    from sim_clock import VirtualClock

    # The chart is drawn with matplotlib, which is the host's affair and not the extension's.
    Live_Graph.write_chart = lambda *args, **kwargs: None
    clock = VirtualClock(1_700_000_000.0)
    host = Rotamat.start(clock, data_dir, out=lambda text: None)
    host.open_table(CASINO, TABLE, CURRENCY, 100, seed=3)
    Live_Graph.configure(chart_path=os.path.join(work, "chart.png"), out=lambda text: None)

    call(Vandrel.read_data_from_file, form)
    call(Vandrel.process_data, {"option_menu_DS_vandrel": "4"})
    call(Vandrel.read_data_from_file, os.path.join(work, "missing.txt"), fails=OSError)
    call(Vandrel.Vandrel_Simulator, 1, 100, 50, 50)
    call(Vandrel.Vandrel_Simulator, 1, 100, 5, fails=TypeError)
    call(Vandrel.Vandrel_Percentage, 1, 100, 50, 50)
    # Amounts the fast path does not take: the always-correct path plays it.
    call(Vandrel.Vandrel_Percentage, True, 100, 50, 50)
    call(Vandrel.Vandrel_Optimal_Base_Unit, CASINO, TABLE, CURRENCY, 100, 20, 100)
    Vandrel.time = clock
    call(Vandrel.Vandrel_Strategy, CASINO, TABLE, CURRENCY, 1, 100, 20, 100, 0, "probe@example.invalid", "probe", True)
    if len(host.saved_records) != 1:
        raise AssertionError(f"the session left {host.saved_records} as its records")


def exercise_menugraft(work):
    ui = os.path.join(work, "ui")
    os.makedirs(ui)
    for name in ("index.html", "scripts.js"):
        with open(os.path.join(HOST_DIR, name)) as source, open(os.path.join(ui, name), "w") as copy:
            copy.write(source.read())
    page = os.path.join(work, "page.html")
    script = os.path.join(work, "script.js")
    with open(page, "w") as file:
        file.write("<!-- a -->\nA\nb\nc\nd\n")
    with open(script, "w") as file:
        file.write("// a\nA\nb\nc\nd\n")
    sys._MEIPASS = ui
    Menugraft = load()
    with open(os.path.join(ui, "index.html")) as file:
        if 'value="Vandrel"' not in file.read():
            raise AssertionError("the install did not edit the page")

    for function in (Menugraft.add_code_after_line, Menugraft.add_code_after_two_lines, Menugraft.add_code_after_three_lines):
        call(function, page, "\n<!-- x -->\n", "A")
        call(function, os.path.join(work, "missing.html"), "x", "A")
    call(Menugraft.delete_blocks_from_html_file, page, ["<!-- x -->"])
    call(Menugraft.delete_blocks_from_js_file, script, ["// a"])
    call(Menugraft.delete_blocks_from_js_file, os.path.join(work, "missing.js"), ["// a"], fails=OSError)


def main():
    sys.path.insert(0, HOST_DIR)
    preload_and_mark(PRELOAD)
    sys.addaudithook(audit)
    {"Vandrel": exercise_vandrel, "Menugraft": exercise_menugraft}[MODULE](WORK_DIR)
    print(json.dumps({"direct": sorted(direct), "loaded": sorted(sys.modules)}))


main()
