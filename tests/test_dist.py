"""`make dist`: the sdist and a wheel built from it, repaired to a manylinux tag, which installs and imports
in a brand-new virtual environment outside the source tree."""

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


def run(command, **kwargs):
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "MAKEFLAGS", "MAKELEVEL")}
    completed = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=600, **kwargs)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return completed.stdout


@pytest.fixture(scope="module")
def dist(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dist")
    run(["make", "-C", str(ROOT), "dist", f"VENV={sys.prefix}", f"DIST_DIR={folder}"])
    return folder


def test_dist_holds_the_sdist_and_a_manylinux_wheel(dist):
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    (sdist,) = dist.glob("*.tar.gz")
    (wheel,) = dist.glob("*.whl")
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
    (wheel,) = dist.glob("*.whl")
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
