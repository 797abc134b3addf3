"""The demo with a maximum loss above the balance: the session never stakes money the table does not have.

With `--balance 50` and the default maximum loss of 100 the loss floor lies below zero; every seed must end
with the table's balance equal to the record's and no bet refused by the table. Each run is a fresh
interpreter (the demo imports the installer, whose import edits files), a few at a time.
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEMO = ROOT / "host" / "demo.py"
SEEDS = range(1, 41)


def play(scratch, seed):
    environment = dict(os.environ)
    # Nothing may stand in for the simulated host here, the recording fakes least of all.
    environment.pop("PYTHONPATH", None)
    completed = subprocess.run(
        [sys.executable, str(DEMO), "--balance", "50", "--seed", str(seed), "--quiet", "--no-live-stats",
         "--scratch", str(scratch)],
        cwd=scratch.parent,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )
    summary = scratch / "summary.json"
    return completed, json.loads(summary.read_text()) if summary.exists() else None


def test_balance_below_the_maximum_loss_is_never_overstaked(tmp_path):
    with ThreadPoolExecutor(max_workers=4) as pool:
        runs = dict(zip(SEEDS, pool.map(lambda seed: play(tmp_path / f"seed-{seed}", seed), SEEDS)))
    ended = {seed: (completed.returncode, summary and summary["cross_check"], summary and summary["refusals"])
             for seed, (completed, summary) in runs.items()}
    assert ended == {seed: (0, True, []) for seed in SEEDS}, {
        seed: runs[seed][0].stdout[-600:] + runs[seed][0].stderr[-600:] for seed in SEEDS if ended[seed] != (0, True, [])
    }
    # The rule bites: some sessions stop with a balance too small for the next stake, and call that a loss.
    outcomes = {summary["outcome"] for _, summary in runs.values()}
    assert "Lost" in outcomes and "Tied" not in outcomes
