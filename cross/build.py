"""Builds the extension modules for Windows and macOS on this Linux machine, checks every binary.

For each target (win_amd64, macOS arm64, macOS x86_64) and each CPython (3.12, 3.13), the project's own
CMake build runs with the target's toolchain file and warnings as errors, against the build machine's
Python headers with the target's pyconfig.h, whose sizes are checked against the compiler first. The
modules come out named as the wheel names them; then what each imports and exports is checked. A native
Linux build is checked the same way, and the kernel's tool is built for Windows.

Nothing here imports or runs a module: that needs the platform's own interpreter (README, "Platforms").
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import tomllib
from dataclasses import dataclass
from pathlib import Path

import ziglang

import binaries
import python_headers

CROSS = Path(__file__).resolve().parent
ROOT = CROSS.parent
MODULES = ("Vandrel", "Vandrel_Odds", "Menugraft")
PYTHONS = ("3.12", "3.13")
ZIG = str(Path(ziglang.__file__).parent / "zig")
# The name and version that scikit-build would pass to CMake, from the one place that holds them.
PROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]


@dataclass(frozen=True)
class Target:
    tag: str  # the wheel's platform tag
    platform: str  # cibuildwheel's name of the platform
    toolchain: str | None  # None: the build machine itself
    pyconfig: str | None
    cpu: str | None = None
    minimum: str | None = None

    @property
    def windows(self):
        return self.tag.startswith("win")

    @property
    def macos(self):
        return self.tag.startswith("macosx")

    def suffix(self, version):
        digits = version.replace(".", "")
        if self.windows:
            return f".cp{digits}-{self.tag}.pyd"
        if self.macos:
            return f".cpython-{digits}-darwin.so"
        return ""

    def zig_target(self):
        text = (CROSS / self.toolchain).read_text()
        return re.search(r"set\(ZIG_TARGET (\S+)\)", text).group(1)


TARGETS = (
    Target("win_amd64", "win_amd64", "windows-x86_64.cmake", "windows"),
    Target("macosx_11_0_arm64", "macosx_arm64", "macos-arm64.cmake", "macos", "ARM64", "11.0"),
    Target("macosx_10_13_x86_64", "macosx_x86_64", "macos-x86_64.cmake", "macos", "X86_64", "10.13"),
    Target("linux_x86_64", "linux_x86_64", None, None),
)


def log(message):
    print(f"cross: {message}", flush=True)


def run(command, **kwargs):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{shlex.join(map(str, command))} failed:\n{done.stdout}\n{done.stderr}")
    return done


def find_python(version):
    """python3.X on PATH, else pyenv's newest 3.X, as the Makefile finds it; the interpreter itself."""
    found = shutil.which(f"python{version}")
    if found:
        # pyenv's shim, or a virtual environment's link: the interpreter behind it.
        where = "import sys; print(getattr(sys, '_base_executable', sys.executable))"
        done = subprocess.run([found, "-c", where], capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout.strip()
    pyenv = shutil.which("pyenv")
    if pyenv:
        root = run([pyenv, "root"]).stdout.strip()
        names = run([pyenv, "versions", "--bare"]).stdout.split()
        matching = [name for name in names if re.fullmatch(rf"{re.escape(version)}(\.\d+)?", name)]
        if matching:
            return f"{root}/versions/{matching[-1]}/bin/python{version}"
    raise RuntimeError(f"No Python {version} found: install it or put python{version} on PATH")


def include_dir(python):
    return run([python, "-c", "import sysconfig; print(sysconfig.get_path('include'))"]).stdout.strip()


class Build:
    def __init__(self, target, version, python, out):
        self.target, self.version, self.python = target, version, python
        self.folder = out / f"{target.tag}-cp{version.replace('.', '')}"

    def configure(self):
        settings = [
            "-S", ROOT, "-B", self.folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DWARNINGS_AS_ERRORS=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", f"-DPython_EXECUTABLE={self.python}",
            f"-DSKBUILD_PROJECT_NAME={PROJECT['name'].replace('-', '_')}",
            f"-DSKBUILD_PROJECT_VERSION={PROJECT['version']}",
        ]
        if self.target.toolchain:
            include = python_headers.stage(
                include_dir(self.python), CROSS / "pyconfig" / self.target.pyconfig / "pyconfig.h",
                self.folder / "python" / "include",
            )
            settings += [
                f"-DCMAKE_TOOLCHAIN_FILE={CROSS / self.target.toolchain}", f"-DZIG={ZIG}",
                f"-DPython_INCLUDE_DIR={include}", f"-DPYTHON_MODULE_SUFFIX={self.target.suffix(self.version)}",
            ]
            if self.target.windows:
                library, functions, data = python_headers.import_library(
                    ZIG, self.target.zig_target(), include, self.version, self.folder / "python"
                )
                log(f"{library.name}: {functions} functions and {data} data items declared by the headers")
                settings.append(f"-DPython_LIBRARY={library}")
        run(["cmake", *settings])

    def build(self):
        run(["cmake", "--build", self.folder, "--parallel", "4"])

    def module(self, name):
        suffix = self.target.suffix(self.version)
        pattern = f"{name}{suffix}" if suffix else f"{name}.cpython-{self.version.replace('.', '')}-*.so"
        found = sorted(self.folder.rglob(pattern))
        if len(found) != 1:
            raise RuntimeError(f"{self.folder}: {len(found)} files named {pattern}")
        return found[0]

    def compile_command(self, source):
        """The arguments with which the build compiled `source`, less its source, output and depfile."""
        entries = json.loads((self.folder / "compile_commands.json").read_text())
        entry = next(e for e in entries if Path(e["file"]) == ROOT / source)
        args = shlex.split(entry["command"])
        kept, skip = [], 0
        for arg in args:
            if skip:
                skip -= 1
            elif arg in ("-o", "-MT", "-MF"):
                skip = 1
            elif arg not in ("-c", "-MD", entry["file"]):
                kept.append(arg)
        return kept

    def check_pyconfig(self):
        """The target's pyconfig.h against the compiler, with the flags that built the modules."""
        command = self.compile_command("vandrel/module.cpp")
        check = CROSS / "pyconfig_check.cpp"
        run([*command, "-c", check, "-o", self.folder / "pyconfig_check.o"])
        defined = run([*command, "-E", "-dM", check]).stdout
        include = self.folder / "python" / "include"
        # The sizes that the Python headers state (the C runtime's headers define some of their own).
        python_names = {
            name for header in include.rglob("*.h")
            for name in re.findall(r"#\s*define\s+((?:SIZEOF|ALIGNOF)_\w+)", header.read_text(errors="replace"))
        }
        stated = set(re.findall(r"^#define ((?:SIZEOF|ALIGNOF)_\w+)", defined, re.M)) & python_names
        unchecked = sorted(name for name in stated if name not in check.read_text())
        if unchecked:
            raise RuntimeError(f"{check.name} has no check for {', '.join(unchecked)}")
        # The check must catch a wrong size: with SIZEOF_SHORT off by two, the compile has to fail on it.
        wrong = self.folder / "python" / "wrong-size"
        python_headers.stage(include, include / "pyconfig.h", wrong)
        text = (wrong / "pyconfig.h").read_text()
        (wrong / "pyconfig.h").write_text(text.replace("#define SIZEOF_SHORT 2", "#define SIZEOF_SHORT 4"))
        failed = subprocess.run(
            [*(str(wrong) if arg == str(include) else arg for arg in command), "-c", str(check), "-o", str(wrong / "check.o")],
            capture_output=True, text=True,
        )
        if failed.returncode == 0 or "SIZEOF_SHORT is not sizeof(short)" not in failed.stderr:
            raise RuntimeError(f"{check.name} let a wrong SIZEOF_SHORT through:\n{failed.stderr}")
        return len(stated)

    def kernel_variants(self):
        """The kernel's variants compiled into the modules, as their compile commands name them; x86-64
        targets carry the AVX2 and AVX-512 ones beside the baseline, others the baseline alone."""
        entries = json.loads((self.folder / "compile_commands.json").read_text())
        source = ROOT / "vandrel" / "kernel" / "variant_kernel.cpp"
        carried = sorted(
            (m.group(1) for e in entries if Path(e["file"]) == source
             for m in [re.search(r"-DVANDREL_KERNEL_VARIANT=(\w+)", e["command"])] if m),
            key=("baseline", "avx2", "avx512").index,
        )
        wanted = ["baseline"] if self.target.cpu == "ARM64" else ["baseline", "avx2", "avx512"]
        if carried != wanted:
            raise RuntimeError(f"{self.folder.name}: the kernel's variants are {carried}, not {wanted}")
        return carried

    def check_modules(self):
        for name in MODULES:
            path = self.module(name)
            if self.target.windows:
                log(binaries.check_windows(path, name, self.version))
            elif self.target.macos:
                log(binaries.check_macos(path, name, self.target.cpu, self.target.minimum))
            else:
                log(binaries.check_linux(path, name))


def check_module_list():
    """MODULES names every extension module that the CMake build makes, so that none goes unchecked."""
    made = {
        name for listing in ROOT.glob("*/CMakeLists.txt")
        for name in re.findall(r"python_add_library\(\s*(\w+)\s+MODULE", listing.read_text())
    }
    if made != set(MODULES):
        raise RuntimeError(f"the build makes the modules {sorted(made)}, cross/build.py checks {sorted(MODULES)}")


def check_release_builds():
    """The release workflow's cibuildwheel configuration builds for Windows and macOS what is built here."""
    listed = set()
    for platform in ("windows", "macos"):
        command = [Path(sys.executable).parent / "cibuildwheel", "--print-build-identifiers", "--platform", platform]
        listed |= set(run(command, cwd=ROOT).stdout.split())
    crossed = {
        f"cp{version.replace('.', '')}-{target.platform}" for target in TARGETS if target.toolchain for version in PYTHONS
    }
    if listed != crossed:
        raise RuntimeError(f"cibuildwheel builds {sorted(listed)}, the cross builds {sorted(crossed)}")
    return len(listed)


def build_kernel_tool(target, out):
    """The kernel's tool for `target`, built from vandrel/kernel alone, as a project of its own."""
    folder = out / f"{target.tag}-kernel-tool"
    run([
        "cmake", "-S", ROOT / "vandrel" / "kernel", "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        "-DWARNINGS_AS_ERRORS=ON", "-DVANDREL_KERNEL_TOOLS=ON", f"-DCMAKE_TOOLCHAIN_FILE={CROSS / target.toolchain}",
        f"-DZIG={ZIG}",
    ])
    run(["cmake", "--build", folder, "--parallel", "4", "--target", "vandrel_kernel_tool"])
    return folder / "vandrel_kernel_tool.exe"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "cross", help="build folder")
    parser.add_argument("--target", action="append", choices=[t.tag for t in TARGETS], help="only these")
    args = parser.parse_args()
    start = time.monotonic()
    pythons = {version: find_python(version) for version in PYTHONS}
    # cmake and ninja come with this environment.
    os.environ["PATH"] = f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}"
    log(f"zig {run([ZIG, 'version']).stdout.strip()}; " + ", ".join(f"{v}: {p}" for v, p in pythons.items()))
    check_module_list()
    log(f"cibuildwheel builds the {check_release_builds()} Windows and macOS wheels that are cross-built here")
    counts = {"cross-built": 0, "native": 0}
    for target in TARGETS:
        if args.target and target.tag not in args.target:
            continue
        for version, python in pythons.items():
            build = Build(target, version, python, args.out)
            build.configure()
            if target.toolchain:
                log(f"{build.folder.name}: pyconfig.h states {build.check_pyconfig()} sizes, all true")
            build.build()
            log(f"{build.folder.name}: kernel variants {', '.join(build.kernel_variants())}")
            build.check_modules()
            counts["cross-built" if target.toolchain else "native"] += len(MODULES)
        if target.windows:
            program = build_kernel_tool(target, args.out)
            log(binaries.check_windows(program, None, None))
            (args.out / "kernel-tool-windows").write_text(f"{program}\n")
    built = " and ".join(f"{count} {kind}" for kind, count in counts.items() if count)
    log(f"{built} modules built and checked in {time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, binaries.BinaryError) as error:
        sys.exit(f"cross: {error}")
