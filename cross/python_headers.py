"""The Python headers of one cross build, and the import library of python3XY.dll for Windows.

Include/ is the same on every platform but for pyconfig.h, so a build takes the build machine's
Include/ with the target's own pyconfig.h in its place. Windows links an extension module against the
import library of the interpreter's DLL; it is made here from what the headers declare as imported:
every function and data item marked dllimport, as the compiler sees them for the target.
"""

import re
import shutil
import subprocess
from pathlib import Path

# The public headers that an extension module may include beyond Python.h.
PROBE = "#include <Python.h>\n#include <frameobject.h>\n#include <marshal.h>\n#include <structmember.h>\n"

LINE_MARKER = re.compile(r'# \d+ "([^"]*)"')
ATTRIBUTE = re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)")
DLLIMPORT = re.compile(r"__attribute__\s*\(\(\s*(?:__)?dllimport(?:__)?\s*\)\)")


def stage(include, pyconfig, dest):
    """Copies `include` to `dest` with `pyconfig` as its pyconfig.h; returns `dest`."""
    dest = Path(dest)
    if dest.exists():
        shutil.rmtree(dest)
    # A copy, not an include path in front: Python.h finds "pyconfig.h" beside itself first.
    shutil.copytree(include, dest, ignore=shutil.ignore_patterns("pyconfig.h"))
    shutil.copy2(pyconfig, dest / "pyconfig.h")
    return dest


def declared_imports(preprocessed, include):
    """The (functions, data) that the headers under `include` declare dllimport, from `-E` output."""
    include = str(Path(include).resolve()) + "/"
    ours, keep = [], False
    for line in preprocessed.splitlines(keepends=True):
        marker = LINE_MARKER.match(line)
        if marker:
            # The C runtime's headers declare their own dllimport functions: only Python's count.
            keep = marker.group(1).startswith(include)
        elif keep:
            ours.append(line)
    text = "".join(ours)
    functions, data = set(), set()
    for found in DLLIMPORT.finditer(text):
        declaration = ATTRIBUTE.sub(" ", text[found.end() : text.index(";", found.end())])
        paren = declaration.find("(")
        pointer = re.match(r"\(\s*\*\s*(\w+)\s*\)", declaration[paren:]) if paren >= 0 else None
        if pointer:
            # A function pointer variable: int (*PyOS_InputHook)(void).
            data.add(pointer.group(1))
        elif paren >= 0:
            functions.add(re.findall(r"\w+", declaration[:paren])[-1])
        else:
            data.add(re.findall(r"\w+", declaration.split("[")[0])[-1])
    return functions, data


def import_library(zig, zig_target, include, version, folder):
    """Writes python3XY.def and python3XY.lib in `folder`; returns (library, functions, data items)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    dll = f"python{version.replace('.', '')}"
    probe = folder / "probe.cpp"
    probe.write_text(PROBE)
    preprocessed = subprocess.run(
        [zig, "c++", "-target", zig_target, "-std=c++20", "-E", "-I", str(include), str(probe)],
        check=True, capture_output=True, text=True,
    ).stdout
    functions, data = declared_imports(preprocessed, include)
    if not functions or not data or functions & data:
        raise RuntimeError(f"{dll}: {len(functions)} functions and {len(data)} data items found in the headers")
    lines = [f"LIBRARY {dll}.dll", "EXPORTS", *sorted(functions), *(f"{name} DATA" for name in sorted(data))]
    definition = folder / f"{dll}.def"
    definition.write_text("\n".join(lines) + "\n")
    library = folder / f"{dll}.lib"
    subprocess.run(
        [zig, "dlltool", "-m", "i386:x86-64", "-d", str(definition), "-l", str(library), "-D", f"{dll}.dll"],
        check=True,
    )
    return library, len(functions), len(data)
