import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import settings

TESTS = Path(__file__).resolve().parent
FAKES = TESTS / "fakes"

# The shared helpers (tools/) and the pure-Python references are the suite's only entries on sys.path.
sys.path.insert(0, str(TESTS.parent / "tools"))
sys.path.insert(0, str(TESTS / "reference"))

import host_modules  # noqa: E402
from fakes import RECORDING  # noqa: E402

# The recording fakes stand in for the host's modules, which Vandrel imports when it loads.
host_modules.install(RECORDING)

settings.register_profile("ci", derandomize=True, max_examples=60, deadline=None)
settings.register_profile("dev", max_examples=200, deadline=None)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))


@pytest.fixture(autouse=True)
def journal_home(tmp_path_factory, monkeypatch):
    """A user folder of each test's own for Menugraft's journals, which its subprocesses inherit."""
    home = tmp_path_factory.mktemp("state")
    monkeypatch.setenv("XDG_STATE_HOME", str(home))
    monkeypatch.setenv("LOCALAPPDATA", str(home))
    return home


@pytest.fixture
def host():
    """The fake Rotamat, emptied before and after each test."""
    import Rotamat

    Rotamat.reset()
    yield Rotamat
    Rotamat.reset()


@pytest.fixture
def vandrel(host):
    import Vandrel

    return Vandrel


def run_python(code, *, cwd=None, fakes=True, env=None):
    """Runs `code` in a fresh interpreter; the fakes are importable unless fakes=False."""
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    if fakes:
        environment["PYTHONPATH"] = str(FAKES)
    environment.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=environment,
        capture_output=True,
        text=True,
        timeout=120,
    )


# Defines run_in_second_interpreter(code) in a script: it runs `code` in a new interpreter of the same
# process and returns "Type: message" of the exception that escaped, or None. The private module behind
# it is _xxsubinterpreters up to 3.12 and _interpreters from 3.13 on, which reports instead of raising.
SECOND_INTERPRETER = """
import sys
if sys.version_info >= (3, 13):
    import _interpreters

    def run_in_second_interpreter(code):
        failure = _interpreters.run_string(_interpreters.create("legacy"), code)
        return None if failure is None else failure.formatted
else:
    import _xxsubinterpreters

    def run_in_second_interpreter(code):
        try:
            _xxsubinterpreters.run_string(_xxsubinterpreters.create(isolated=False), code)
        except _xxsubinterpreters.RunFailedError as error:
            # Its text is "<class 'ImportError'>: message".
            kind, _, message = str(error).partition(": ")
            return kind.removeprefix("<class '").removesuffix("'>") + ": " + message
        return None
"""
