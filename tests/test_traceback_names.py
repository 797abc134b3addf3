"""Traceback entries name a C++ source by its path from the project root, with forward slashes, however
the compiler spells the path: relative (GCC and Clang with -ffile-prefix-map, as the project builds),
absolute (the same compilers without it, and MSVC, with a drive and backslashes), or with backslashes
(clang for Windows).

A probe module is built once per spelling with the native compiler and fails through capi::FunctionTrace;
the Windows compiler's own spelling is checked with a probe program under wine.
"""

import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PROBES = ROOT / "tests" / "probes"
FLAGS = ["-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror", f"-I{ROOT}"]
RUN_LIMIT = 300

SPELLINGS = {
    # The project's own build with GCC or Clang.
    "relative": [f"-ffile-prefix-map={ROOT}/="],
    # No prefix map: the absolute path of the source as given, as MSVC names it.
    "absolute": [],
    # MSVC's form: a drive and backslashes before the project's folders.
    "drive": [f"-ffile-prefix-map={ROOT}/=C:\\work\\project\\"],
    # clang for Windows: relative, with backslashes.
    "backslashes": [f"-ffile-prefix-map={ROOT}/tests/=tests\\", f"-ffile-prefix-map={ROOT}/capi/=capi\\"],
}

FIND_ENTRY = """
import sys, traceback
sys.path.insert(0, sys.argv[1])
import traceback_probe
try:
    traceback_probe.fail()
except ValueError as error:
    entry = traceback.extract_tb(error.__traceback__)[-1]
    print(entry.name, entry.filename)
"""


def compile_probe(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_LIMIT)
    assert done.returncode == 0, f"{shlex.join(command)} failed:\n{done.stdout}\n{done.stderr}"


@pytest.mark.skipif(os.name == "nt", reason="builds the probe with a GCC-style compiler")
@pytest.mark.parametrize("flags", SPELLINGS.values(), ids=SPELLINGS.keys())
def test_entry_names_the_source_from_the_project_root(flags, tmp_path):
    compiler = shutil.which(os.environ.get("CXX", "c++"))
    if compiler is None:
        pytest.skip("no C++ compiler on PATH")
    module = tmp_path / f"traceback_probe{sysconfig.get_config_var('EXT_SUFFIX')}"
    undefined = ["-undefined", "dynamic_lookup"] if sys.platform == "darwin" else []
    compile_probe([
        compiler, *FLAGS, *flags, "-shared", "-fPIC", *undefined, f"-I{sysconfig.get_path('include')}",
        str(PROBES / "traceback_probe.cpp"), "-o", str(module),
    ])
    done = subprocess.run([sys.executable, "-c", FIND_ENTRY, str(tmp_path)], capture_output=True, text=True,
                          timeout=RUN_LIMIT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["traceback_probe.fail", "tests/probes/traceback_probe.cpp"]


@pytest.mark.skipif(os.name == "nt", reason="runs the Windows probe under wine")
def test_windows_compiler_spelling_gives_the_same_name(tmp_path):
    wine = shutil.which("wine64") or shutil.which("wine")
    has_zig = subprocess.run([sys.executable, "-c", "import ziglang"], capture_output=True).returncode == 0
    if wine is None or not has_zig:
        pytest.skip("needs wine (Debian's wine64) and zig (PyPI's ziglang, make cross has both)")
    program = tmp_path / "source_name_probe.exe"
    # The flags that the project's build gives clang, which writes the relative path with backslashes.
    compile_probe([
        sys.executable, "-m", "ziglang", "c++", "-target", "x86_64-windows-gnu", *FLAGS, *SPELLINGS["relative"],
        str(PROBES / "source_name_probe.cpp"), "-o", str(program),
    ])
    # A prefix outside the source tree (its drive Z: links to the root folder), unless one is given.
    env = {"WINEDEBUG": "-all", "WINEPREFIX": str(tmp_path / "wine"), **os.environ}
    try:
        done = subprocess.run([wine, str(program)], capture_output=True, text=True, env=env, timeout=RUN_LIMIT)
    finally:
        subprocess.run([shutil.which("wineserver") or "wineserver", "-w"], env=env, timeout=RUN_LIMIT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["tests/probes/source_name_probe.cpp"]
