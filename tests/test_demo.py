"""The demo's command line.

Each run is a fresh interpreter, since the demo imports the installer and that import edits files.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DEMO = ROOT / "host" / "demo.py"


def run_demo(tmp_path, *flags, env=None):
    scratch = tmp_path / "scratch"
    environment = {**os.environ, **(env or {})}
    # Nothing may stand in for the simulated host here, the recording fakes least of all.
    environment.pop("PYTHONPATH", None)
    completed = subprocess.run(
        [sys.executable, str(DEMO), "--scratch", str(scratch), *flags],
        cwd=tmp_path,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )
    return completed, scratch


@pytest.mark.parametrize(
    ("flags", "message"),
    [
        (["--goal", "lots"], "argument --goal: 'lots' is not a number"),
        (["--base-unit", "0"], "argument --base-unit: '0' must be above 0"),
        (["--max-loss", "-5"], "argument --max-loss: '-5' must be at least 0"),
        (["--balance", "100.005"], "argument --balance: '100.005' has more than two decimals"),
        (["--open-street", "7"], "argument --open-street: invalid choice: 7"),
        (["--seed", "x"], "argument --seed: invalid int value: 'x'"),
        (["--fast"], "unrecognized arguments: --fast"),
    ],
)
def test_bad_flags_exit_with_argparse_message(tmp_path, flags, message):
    completed, scratch = run_demo(tmp_path, *flags)
    assert completed.returncode == 2
    assert message in completed.stderr
    assert completed.stderr.startswith("usage: host/demo.py")
    assert not scratch.exists(), "nothing is written before the flags are accepted"
