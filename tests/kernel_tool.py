"""Builds and drives the kernel's own C++ tool, which links the Python-free kernel alone.

The kernel has no Python entry point of its own (the module's namespace is fixed), so its pieces are
checked through this tool: values go to it in a file and come back in another, as native binary arrays.

VANDREL_KERNEL_TOOL, when set, is the command line of another build of the tool to drive instead, such as
"wine build/cross/win_amd64-kernel-tool/vandrel_kernel_tool.exe" (make cross).

The tool carries every variant of the kernel its target has (baseline, avx2, avx512) and runs the one
VANDREL_KERNEL names, as the module does; a KernelTool made for a variant sets it for each run.
"""

import os
import shlex
import shutil
import subprocess
import sys
from array import array
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STATE_WORDS = 625


def build(python=sys.executable):
    """The command that runs the tool: VANDREL_KERNEL_TOOL, else the tool built under build/, once per
    environment.

    The kernel's folder is configured as a project of its own: plain CMake, no Python, no scikit-build.
    `python` only says where to look for cmake first (the environment's own).
    """
    given = os.environ.get("VANDREL_KERNEL_TOOL")
    if given:
        return shlex.split(given)
    folder = ROOT / "build" / f"kernel-tool-{Path(sys.prefix).name}"
    cmake = shutil.which("cmake", path=str(Path(python).parent)) or shutil.which("cmake")
    configure = [
        cmake, "-S", str(ROOT / "vandrel" / "kernel"), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
        "-DVANDREL_KERNEL_TOOLS=ON",
    ]
    for command in (configure, [cmake, "--build", str(folder), "--target", "vandrel_kernel_tool"]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed:\n{done.stdout}\n{done.stderr}")
    found = sorted(folder.rglob("vandrel_kernel_tool*"))
    return [str(next(p for p in found if p.is_file() and p.suffix in ("", ".exe")))]


def build_exact_chance_tool(python=sys.executable):
    """The exact-chance solver's tool, built as `build` builds the kernel tool (warnings as errors), once per
    environment."""
    folder = ROOT / "build" / f"exact-chance-tool-{Path(sys.prefix).name}"
    cmake = shutil.which("cmake", path=str(Path(python).parent)) or shutil.which("cmake")
    configure = [
        cmake, "-S", str(ROOT / "vandrel" / "kernel"), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
        "-DVANDREL_KERNEL_TOOLS=ON", "-DWARNINGS_AS_ERRORS=ON",
    ]
    for command in (configure, [cmake, "--build", str(folder), "--target", "exact_chance_tool"]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed:\n{done.stdout}\n{done.stderr}")
    return next(p for p in sorted(folder.rglob("exact_chance_tool*")) if p.is_file() and p.suffix in ("", ".exe"))


# The tool's own exit statuses are 0, 2 (a file it cannot use) and 3 (a setting out of the kernel's range),
# and 1 only from the bench mode with such a setting, which it says. Status 1 with nothing printed is
# therefore no answer of the tool but a start that failed, which a loader such as wine's may give: a run of
# another build that ends so is run once more, and its second answer stands.
FAILED_TO_START = 1


def run(command, variant=None):
    """Runs the tool's `command`, capturing its output, on the kernel's `variant` (None: as this process's
    VANDREL_KERNEL says); a run of another build (VANDREL_KERNEL_TOOL) that failed to start is run once more."""
    env = dict(os.environ)
    if variant is not None:
        env[VARIABLE] = variant
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if (os.environ.get("VANDREL_KERNEL_TOOL") and done.returncode == FAILED_TO_START and not done.stdout
            and not done.stderr):
        done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done


# The environment variable that forces a variant of the kernel, in the tool and in the module.
VARIABLE = "VANDREL_KERNEL"
VARIANTS = ("baseline", "avx2", "avx512")


def variants(command):
    """{variant: None when it runs here, else why not} for every variant, as the tool at `command` says."""
    done = run([*command, "variants"])
    assert done.returncode == 0, done.stderr
    carried = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    return {v: None if carried.get(v) == "runs" else carried.get(v, "not in this build") for v in VARIANTS}


class KernelTool:
    def __init__(self, command, scratch, variant=None):
        self.command = command
        self.scratch = Path(scratch)
        self.variant = variant

    def run(self, *args):
        return run([*self.command, *map(str, args)], self.variant)

    def _run(self, *args, values, typecode):
        source, result = self.scratch / "in.bin", self.scratch / "out.bin"
        source.write_bytes(values.tobytes())
        done = self.run(*args, source, result)
        assert done.returncode == 0, done.stderr
        out = array(typecode)
        out.frombytes(result.read_bytes())
        return out

    def round2(self, xs):
        return self._run("round2", values=array("d", xs), typecode="d")

    def seed(self, key):
        return tuple(self._run("seed", values=words(key), typecode="I"))

    def draws(self, mode, count, states):
        """Per state, `count` draws and the state after them: [(draws, state), ...]."""
        flat = words(w for state in states for w in state)
        out = self._run(mode, count, values=flat, typecode="I")
        step = count + STATE_WORDS
        return [(list(out[i : i + count]), tuple(out[i + count : i + step])) for i in range(0, len(out), step)]

    def bench(self, *amounts):
        done = self.run("bench", *amounts)
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()


def words(values):
    out = array("I", values)
    assert out.itemsize == 4
    return out
