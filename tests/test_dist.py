"""`make dist`: the sdist and a wheel built from it, repaired to a manylinux tag, which installs and imports
in a brand-new virtual environment outside the source tree; and neither it nor `make build` runs in an
environment of another Python than the one asked for."""

import os
import subprocess
import sys
import tarfile
import textwrap
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"

pytestmark = [
    pytest.mark.dist,
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="auditwheel repairs Linux wheels only"),
]


# What `make test PYTHON=... VENV=...` exports to the suite: a make run here would take it for its own.
NOT_INHERITED = ("PYTHONPATH", "MAKEFLAGS", "MAKELEVEL", "MFLAGS", "PYTHON", "PYTHON_VERSION", "VENV", "BUILD_DIR",
                 "DIST_DIR", "BUILD_SETTINGS", "WARNINGS_AS_ERRORS", "PYTEST_ARGS")


def run(command, *, fails=False, **kwargs):
    environment = {key: value for key, value in os.environ.items() if key not in NOT_INHERITED}
    completed = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=600, **kwargs)
    assert (completed.returncode != 0) == fails, completed.stdout + completed.stderr
    return completed.stdout + completed.stderr if fails else completed.stdout


PYTHON_TAG = f"cp{sys.version_info.major}{sys.version_info.minor}"
# A wheel of another runtime built into the same folder before: a release holds both.
OTHER_WHEEL = "vandrel_strategy-0.1.0-cp399-cp399-manylinux_2_5_x86_64.whl"


@pytest.fixture(scope="module")
def dist(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dist")
    (folder / OTHER_WHEEL).write_bytes(b"built for another Python")
    run(["make", "-C", str(ROOT), "dist", f"VENV={sys.prefix}", f"PYTHON={sys.executable}", f"DIST_DIR={folder}"])
    return folder


def test_dist_keeps_the_wheel_of_the_other_python(dist):
    assert (dist / OTHER_WHEEL).read_bytes() == b"built for another Python"
    assert sorted(path.name for path in dist.iterdir() if path.is_dir()) == []


def test_dist_holds_the_sdist_and_a_manylinux_wheel(dist):
    python = PYTHON_TAG
    (sdist,) = dist.glob("*.tar.gz")
    (wheel,) = dist.glob(f"*-{python}-*.whl")
    assert wheel.name.startswith(f"vandrel_strategy-0.1.0-{python}-{python}-manylinux")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        tags = [line for line in archive.read("vandrel_strategy-0.1.0.dist-info/WHEEL").decode().splitlines() if line.startswith("Tag:")]
    assert tags and all("manylinux" in tag for tag in tags)
    assert {"Vandrel.pyi", "Menugraft.pyi", "vandrel_strategy_pyinstaller/hook-Vandrel.py"} <= names
    # The sdist is the source, not what a work tree accumulates beside it.
    with tarfile.open(sdist) as archive:
        tops = {Path(name).parts[1] for name in archive.getnames() if len(Path(name).parts) > 1}
    assert {"CMakeLists.txt", "pyproject.toml", "vandrel", "menugraft", "capi", "stubs", "hooks"} <= tops
    assert not {name for name in tops if name.startswith((".venv", "build", "dist", "scratch"))}


def test_wheel_imports_in_a_fresh_virtual_environment(dist, tmp_path):
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", str(venv)])
    python = venv / "bin" / "python"
    (wheel,) = dist.glob(f"*-{PYTHON_TAG}-*.whl")
    run([str(python), "-m", "pip", "install", "--quiet", "--no-index", "--no-deps", str(wheel)])
    ui = tmp_path / "ui"
    ui.mkdir()
    for name in ("index.html", "scripts.js"):
        (ui / name).write_text((HOST / name).read_text())
    # The demo's stand-in host modules on the path; nothing of the source tree besides them.
    code = f"""
        import sys
        sys.path.insert(0, {str(HOST)!r})
        sys._MEIPASS = {str(ui)!r}
        from importlib.metadata import entry_points
        import Menugraft, Vandrel
        (hooks,) = entry_points(group="pyinstaller40", name="hook-dirs")
        print(Vandrel.__file__.startswith(sys.prefix), Menugraft.__file__.startswith(sys.prefix))
        print(hooks.load()()[0].startswith(sys.prefix))
        print(Vandrel.Vandrel_Simulator(1, 100, 50, 50) in ("yes", "no"))
        print('value="Vandrel"' in open(Menugraft.file_path_html).read())
    """
    out = run([str(python), "-I", "-c", textwrap.dedent(code)], cwd=tmp_path)
    assert out.split() == ["True"] * 5


def minor(python):
    return run([python, "-c", "import sys; print(*sys.version_info[:2], sep='.')"]).strip()


@pytest.mark.parametrize("target", ["build", "dist"])
def test_make_refuses_an_environment_of_another_python(tmp_path, target):
    # Else `make test PYTHON=python3.13` in a work tree whose .venv holds 3.12 tests 3.12 and passes.
    ours = minor(sys.executable)
    other = "3.13" if ours == "3.12" else "3.12"
    # The interpreter the Makefile itself finds for that version.
    python = run(["make", "-s", "-C", str(ROOT), "--eval=which-python: ; @echo $(PYTHON)", "which-python", f"PYTHON_VERSION={other}"]).strip()
    if not python:
        pytest.skip(f"no Python {other} here")
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--without-pip", str(venv)])
    out = run(["make", "-C", str(ROOT), target, f"VENV={venv}", f"PYTHON={python}", f"DIST_DIR={tmp_path / 'dist'}"], fails=True)
    assert f"{venv} holds Python {ours}, not the {other} of {python}: pass VENV=... for an environment of its own" in out
    assert not (ROOT / "build" / venv.name).exists() and not (tmp_path / "dist").exists()


def test_plain_make_lists_the_commands():
    out = run(["make", "--no-print-directory", "-C", str(ROOT)])
    assert {"make build", "make test", "make dist", "make release"} <= {line[:12].rstrip() for line in out.splitlines()}
    # The default goal only prints: no environment is made, nothing is installed.
    assert "-m venv" not in out and "pip install" not in out
