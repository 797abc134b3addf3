"""The demo end to end: install, form data, analysis and a session on the simulated table, in virtual time.

Each run is a fresh interpreter, since the demo imports the installer and that import edits files.
"""

import email
import importlib.util
import email.policy
import json
import os
import re
import signal
import struct
import subprocess
import sys
from pathlib import Path

import pytest
import Vandrel_Odds

import profile_reference

ROOT = Path(__file__).resolve().parent.parent
DEMO = ROOT / "host" / "demo.py"


def run_demo(tmp_path, *flags, env=None, cwd=None):
    scratch = tmp_path / "scratch"
    environment = {**os.environ, **(env or {})}
    # Nothing may stand in for the simulated host here, the recording fakes least of all.
    environment.pop("PYTHONPATH", None)
    completed = subprocess.run(
        [sys.executable, str(DEMO), "--scratch", str(scratch), *flags],
        cwd=tmp_path if cwd is None else cwd,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )
    return completed, scratch


def read_email(path):
    with open(path, "rb") as file:
        return email.message_from_binary_file(file, policy=email.policy.default)


SESSIONS = [
    pytest.param(
        ["--seed", "3", "--base-unit", "2", "--balance", "2000", "--max-loss", "2000", "--goal", "30", "--open-street", "1"],
        {},
        "Won",
        {"repeat", "chips", "chips + doubles"},
        id="goal-reached",
    ),
    # Two losses in a row leave no room for the third stake above the loss floor; with a goal this
    # far off, they come long before it.
    pytest.param(
        ["--seed", "1", "--base-unit", "1", "--goal", "1000", "--max-loss", "30", "--no-live-stats"],
        {"VANDREL_REPORT_SENDER": "reports@example.invalid"},
        "Lost",
        None,
        id="loss-limit",
    ),
    # The first loss asks for a per-street stake of 25 on a table that takes 5.
    pytest.param(
        ["--seed", "2", "--base-unit", "5", "--table-limit", "5", "--goal", "1000", "--balance", "1000", "--max-loss", "1000", "--open-street", "3"],
        {},
        "Table Limit",
        None,
        id="table-limit",
    ),
]


@pytest.mark.parametrize(("flags", "env", "outcome", "placements"), SESSIONS)
def test_demo_session(tmp_path, flags, env, outcome, placements):
    completed, scratch = run_demo(tmp_path, *flags, env=env)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    assert completed.stderr == ""
    summary = json.loads((scratch / "summary.json").read_text())
    record = summary["record"]
    options = dict(zip(flags[::2], flags[1::2]))

    # The table's own balance, settled chip by chip, is what the strategy booked.
    assert summary["cross_check"] is True
    assert f"{record[6]:.2f}" == summary["table_balance"]
    assert "Cross-check:" in completed.stdout and "OK" in completed.stdout.split("Cross-check:")[1]
    # summary.json says what the cross-check line says of what was left on the table.
    assert f"left on the table {summary['left_on_table']}: OK" in completed.stdout
    assert (summary["left_on_table"], summary["left_on_table_after_session"]) == ("0.00", None)

    # The exact chance stands beside the estimate and its interval.
    exact = re.search(r"Exact chance: (\d+\.\d\d) % \(expected rounds [\d.]+\); the estimate's 95% interval"
                      r" is (\d+\.\d\d) to (\d+\.\d\d) %", completed.stdout)
    assert exact, completed.stdout
    assert 0 <= float(exact[2]) <= float(exact[3]) <= 100 and 0 <= float(exact[1]) <= 100

    # What a session costs stands beside its chance, and summary.json carries it with the estimate.
    amounts = [_amount(options.get(flag, default)) for flag, default in
               (("--balance", "100"), ("--goal", "20"), ("--max-loss", "100"))]
    profile = Vandrel_Odds.session_profile(_amount(options["--base-unit"]), *amounts, 10**7)
    figures = summary["analysis"]
    # The chart's second panel draws the final balance's exact distribution, which summary.json carries.
    bins = Vandrel_Odds.final_balances(_amount(options["--base-unit"]), *amounts, 10**7)
    assert figures["exact"].pop("final_balances") == [list(b) for b in bins]
    assert figures["exact"] == {field: getattr(profile, field) for field in figures["exact"]}
    assert summary["expected_result"] == profile.expected_result
    assert [f"{bound:.2f}" for bound in figures["estimate_interval"]] == [exact[2], exact[3]]
    assert f"Expected result per session: {profile.expected_result:+.2f} EUR (stakes {profile.expected_staked:.2f}," in (
        completed.stdout)
    assert (f"Sessions end: goal {100 * profile.chance:.2f} %, loss floor {100 * profile.chance_loss_floor:.2f} %,"
            f" next stake beyond the balance {100 * profile.chance_beyond_balance:.2f} %") in completed.stdout

    assert summary["outcome"] == record[7] == outcome
    assert record[2] == "Vandrel"
    assert record[3] == float(options["--base-unit"])
    initial, goal = float(options.get("--balance", 100)), float(options["--goal"])
    if outcome == "Won":
        assert record[6] >= initial + goal
    if placements is not None:
        assert set(summary["placements"]) == placements

    # The open double street came through the saved form data: its six-line spot never held a chip.
    open_street = int(options.get("--open-street", 6))
    assert summary["spots"] == [2 * d - 1 for d in range(1, 7) if d != open_street]
    form = scratch / "appdata" / "Pallomar" / "form_data.txt"
    assert form.stat().st_size == 0, "the session empties the form file after reading it"

    message = read_email(summary["email"])
    assert message["From"] == env.get("VANDREL_REPORT_SENDER", "support@vandrel.invalid")
    assert message["To"] == "player@example.invalid"
    values = [line.split(": ", 1)[1] for line in message.get_content().splitlines()]
    assert values == [
        str(v)
        for v in (record[1], "Roulette 1", "player@example.invalid", outcome, "EUR", record[3], record[4], record[6], record[5], record[8], "Vandrel")
    ]

    png = Path(summary["chart"]).read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", png[16:24])
    # two panels of 8 by 4.5 inches at 100 dots an inch, one above the other
    assert (width, height) == (800, 900)

    # The install edited the scratch copy, never the host's own files.
    assert "option_menu_DS_vandrel" in (scratch / "ui" / "index.html").read_text()
    assert "toggleVandrelOptions" in (scratch / "ui" / "scripts.js").read_text()
    assert "option_menu_DS_vandrel" not in (ROOT / "host" / "index.html").read_text()


BOUND = "1407374883553.28 in magnitude (2**47 hundredths, past which cents are not kept exactly)"


@pytest.mark.parametrize(
    ("flags", "message"),
    [
        (["--goal", "lots"], "argument --goal: 'lots' is not a number"),
        (["--base-unit", "0"], "argument --base-unit: '0' must be above 0"),
        (["--base-unit", "nan"], "argument --base-unit: 'nan' is not a finite number"),
        (["--balance", "1e400"], "argument --balance: '1e400' is not a finite number"),
        (["--balance", "nan"], "argument --balance: 'nan' is not a finite number"),
        (["--balance", "-100"], "argument --balance: '-100' must be above 0"),
        (["--goal", "inf"], "argument --goal: 'inf' is not a finite number"),
        (["--max-loss", "-5"], "argument --max-loss: '-5' must be at least 0"),
        (["--table-limit", "0"], "argument --table-limit: '0' must be above 0"),
        (["--balance", "100.005"], "argument --balance: '100.005' has more than two decimals"),
        # at or past 2**47 hundredths no function of the strategy plays an amount: floats keep no cents there
        (["--balance", "1.7e308"], f"argument --balance: '1.7e308' must be below {BOUND}"),
        (["--table-limit", "1e308"], f"argument --table-limit: '1e308' must be below {BOUND}"),
        (["--balance", "1e300"], f"argument --balance: '1e300' must be below {BOUND}"),
        (["--balance", "1e15", "--max-loss", "1e15"], f"argument --balance: '1e15' must be below {BOUND}"),
        (["--goal", "1407374883553.28"], f"argument --goal: '1407374883553.28' must be below {BOUND}"),
        (["--max-loss", "10000000000000000"], f"argument --max-loss: '10000000000000000' must be below {BOUND}"),
        (["--max-seconds", "0"], "argument --max-seconds: '0' is not a positive number of seconds"),
        (["--open-street", "7"], "argument --open-street: invalid choice: 7"),
        (["--seed", "x"], "argument --seed: invalid int value: 'x'"),
        (["--fast"], "unrecognized arguments: --fast"),
    ],
)
def test_bad_flags_exit_with_argparse_message(tmp_path, flags, message):
    completed, scratch = run_demo(tmp_path, *flags)
    assert completed.returncode == 2
    assert completed.stderr.splitlines()[-1].startswith(f"host/demo.py: error: {message}")
    assert completed.stderr.startswith("usage: host/demo.py")
    assert not scratch.exists(), "nothing is written before the flags are accepted"


def test_a_base_unit_at_the_table_limit_is_played(tmp_path):
    completed, scratch = run_demo(tmp_path, "--base-unit", "5", "--table-limit", "5", "--no-live-stats")
    assert completed.returncode == 0, completed.stderr
    assert json.loads((scratch / "summary.json").read_text())["record"][3] == 5


def test_analysis_figures_and_paths_as_the_user_reads_them(tmp_path):
    completed, scratch = run_demo(tmp_path, "--no-live-stats")
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    search = next(line for line in lines if line.startswith("Vandrel_Optimal_Base_Unit -> "))
    estimate = next(line for line in lines if line.startswith("Vandrel_Percentage("))
    unit, searched = re.fullmatch(r"Vandrel_Optimal_Base_Unit -> base unit (\S+) with (\d+\.\d\d) % \(.* ms\)", search).groups()
    estimated = re.fullmatch(rf"Vandrel_Percentage\({unit}, 100, 20, 100\) -> (\d+\.\d\d) % \(.* ms\)", estimate)[1]
    # The default seed gives two different samples for the same base unit: the demo says why.
    assert searched != estimated
    assert lines[lines.index(estimate) + 1] == (
        f"Both figures are for base unit {unit}; they differ by chance: each is its own sample of 10000 sessions."
    )
    # Inside the working folder, paths are printed relative to it.
    assert f"Chart: {os.path.join('scratch', 'balance_chart.png')}" in lines
    assert f"E-mail: {os.path.join('scratch', 'appdata', 'Pallomar', 'outbox', 'report-0001.eml')}" in lines
    assert any(line.startswith(os.path.join("scratch", "appdata", "Pallomar", "form_data.txt") + ": {") for line in lines)


def test_a_scratch_that_is_a_file_is_refused_in_one_line(tmp_path):
    taken = tmp_path / "taken"
    taken.write_text("mine\n")
    completed, _ = run_demo(tmp_path, "--scratch", str(taken))
    assert completed.returncode == 2
    assert completed.stderr.splitlines()[-1] == f"host/demo.py: error: argument --scratch: {str(taken)!r} is a file, not a folder"
    assert "Traceback" not in completed.stderr and taken.read_text() == "mine\n"


def _amount(text):
    """An amount as the demo reads it: an int when the text is one."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def test_default_run_shows_the_cost_beside_the_chance(tmp_path):
    completed, scratch = run_demo(tmp_path, "--no-live-stats")
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    exact = next(i for i, line in enumerate(lines) if line.startswith("Exact chance: "))
    assert lines[exact:exact + 3] == [
        "Exact chance: 64.92 % (expected rounds 11.65); the estimate's 95% interval is 64.00 to 65.87 %",
        "Expected result per session: -5.15 EUR (stakes 190.71, of which the wheel keeps 1/37); a session not won"
        " loses 51.71 on average",
        "Sessions end: goal 64.92 %, loss floor 35.08 %, next stake beyond the balance 0.00 %",
    ]
    summary = json.loads((scratch / "summary.json").read_text())
    assert round(summary["expected_result"], 2) == -5.15


def test_no_base_unit_passing_the_search_is_explained(tmp_path):
    completed, _ = run_demo(tmp_path, "--goal", "0.5", "--no-live-stats")
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    search = next(i for i, line in enumerate(lines) if line.startswith("Vandrel_Optimal_Base_Unit -> "))
    assert lines[search].startswith("Vandrel_Optimal_Base_Unit -> base unit 1 with 0.00 % (")
    assert lines[search + 1] == (
        "No offered base unit passes the search's rule (at most the goal, the balance and the maximum loss, and"
        " above 0): 1 is above the goal of 0.5; 2 is above the goal of 0.5; 5 is above the goal of 0.5."
        " It estimated none and returned the first one, 1, with 0.00 %."
    )
    assert "differ by chance" not in completed.stdout


def test_work_foreseen_past_the_bound_is_skipped_and_the_exact_chance_picks_the_unit(tmp_path):
    completed, scratch = run_demo(tmp_path, "--max-seconds", "1e-9", "--no-live-stats")
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    analysis = lines[lines.index("== Analysis ==") + 1 : lines.index("== Analysis ==") + 5]
    assert re.fullmatch(r"Vandrel_Optimal_Base_Unit \(10000 sessions for each of 3 base units\) skipped: it would take"
                        r" about \S+ s here, past the bound of 1e-09 s \(--max-seconds\)", analysis[0]), analysis
    unit = re.fullmatch(r"Base unit (\S+) by the exact chance instead: (\d+\.\d\d) %", analysis[1])[1]
    assert analysis[2].startswith(f"Vandrel_Percentage({unit}, 100, 20, 100) skipped: it would take about ")
    assert re.fullmatch(r"Exact chance: \d+\.\d\d % \(expected rounds [\d.]+\)", analysis[3])
    assert "Please wait" not in completed.stdout
    assert json.loads((scratch / "summary.json").read_text())["record"][3] == float(unit)


# Outside the solver's range, where no exact figure foresees the search: it runs and is stopped at the bound.
UNFORESEEN = ["--balance", "1407374883000", "--max-loss", "1407374883000", "--goal", "1000", "--no-live-stats"]


def test_work_that_cannot_be_foreseen_is_stopped_at_the_bound(tmp_path):
    completed, scratch = run_demo(tmp_path, *UNFORESEEN, "--max-seconds", "0.2")
    assert (completed.returncode, completed.stderr) == (1, "")
    assert completed.stdout.splitlines()[-1] == (
        "Vandrel_Optimal_Base_Unit (10000 sessions for each of 3 base units) stopped: not done after 0.2 s, the bound"
        " (--max-seconds); its length could not be foreseen (the setting is outside what the solver counts exactly in"
        " whole cents)"
    )
    assert not (scratch / "summary.json").exists()


def test_ctrl_c_ends_the_demo_with_one_line_and_status_130(tmp_path):
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    process = subprocess.Popen(
        [sys.executable, str(DEMO), "--scratch", str(tmp_path / "scratch"), *UNFORESEEN, "--max-seconds", "600"],
        cwd=tmp_path, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    for line in process.stdout:
        if line == "Please wait while calculating the optimal base unit ...\n":
            break
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (130, "host/demo.py: interrupted\n")


@pytest.mark.parametrize(
    ("flags", "stopped"),
    [(param.values[0], stopped) for param, stopped in zip(SESSIONS, [
        "goal reached: the balance of 2030 is at least 2030",
        "the next stake of 125 would cross the loss floor of 70",
        "the next stake per street, 25, is above the table limit of 5",
    ])] + [
        # the loss floor below zero: the table takes no stake above the balance
        (["--seed", "15", "--balance", "50", "--base-unit", "2", "--no-live-stats"],
         "the next stake of 50 is more than the balance of 42"),
    ],
    ids=["goal-reached", "loss-limit", "table-limit", "beyond-the-balance"],
)
def test_the_stop_rule_that_ended_the_session_is_named(tmp_path, flags, stopped):
    completed, scratch = run_demo(tmp_path, *flags)
    assert completed.returncode in (0, 1), completed.stderr
    line = next(line for line in completed.stdout.splitlines() if line.startswith("Stopped: "))
    assert line.startswith(f"Stopped: {stopped}")
    assert json.loads((scratch / "summary.json").read_text())["stopped_by"] == line.removeprefix("Stopped: ")


def test_the_chart_carries_its_note():
    spec = importlib.util.spec_from_file_location("host_live_graph", ROOT / "host" / "Live_Graph.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    figure = module.balance_figure([0, 1], [100, 95], title="t", initial_balance=100, note="Stopped: the next stake")
    assert [text.get_text() for text in figure.axes[0].texts] == ["Stopped: the next stake"]


def test_paths_outside_the_working_folder_are_printed_whole(tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    completed, scratch = run_demo(tmp_path, "--base-unit", "1", "--no-live-stats", cwd=elsewhere)
    assert completed.returncode == 0, completed.stderr
    assert f"Chart: {scratch.resolve() / 'balance_chart.png'}" in completed.stdout.splitlines()


@pytest.mark.parametrize(
    ("flags", "message"),
    [
        (["--base-unit", "0.5"], "the table's chips [1, 2, 5, 25, 100, 500] cannot make a base unit of 0.5"),
        # A stake this large once made the chip search run cent by cent, for minutes.
        (["--base-unit", "1e9"], "a first stake of 1000000000 on each double street is above the table's limit of 500 (see --table-limit)"),
        (["--base-unit", "5.5", "--table-limit", "5"], "a first stake of 5.5 on each double street is above the table's limit of 5 (see --table-limit)"),
    ],
)
def test_a_base_unit_the_chips_cannot_make_stops_before_the_session(tmp_path, flags, message):
    completed, scratch = run_demo(tmp_path, *flags)
    assert completed.returncode == 2
    assert completed.stderr == f"host/demo.py: error: argument --base-unit: {message}\n"
    assert completed.stdout == ""
    assert not scratch.exists(), "nothing is installed or written for a base unit the table cannot take"
    assert not (scratch / "appdata" / "Pallomar" / "outbox").exists()


# Sessions that end at their last affordable stage: before the session waited for that bet's spin, each of
# these seeds ended with the bet still on the table and a record that was not the player's balance.
LAST_STAGE_SESSIONS = [["--seed", seed, "--goal", "50", "--no-live-stats"] for seed in ("1", "3", "5", "6")]


@pytest.mark.parametrize("flags", [param.values[0] for param in SESSIONS] + LAST_STAGE_SESSIONS, ids=" ".join)
def test_demo_session_ends_with_every_bet_judged(tmp_path, flags):
    completed, scratch = run_demo(tmp_path, *flags)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    summary = json.loads((scratch / "summary.json").read_text())
    assert (summary["left_on_table"], summary["left_on_table_after_session"]) == ("0.00", None)
    assert "Left on the table" not in completed.stdout
    assert summary["cross_check"] is True
    assert f"{summary['record'][6]:.2f}" == summary["table_balance"]
    # One judged spin per bet that reached the wheel: the last point of the saved spins counts them.
    series = (scratch / "appdata" / "Pallomar" / "balance_history.jsonl").read_text().splitlines()
    spins, balances = (json.loads(line) for line in series[-2:])
    assert spins[-1] == sum(summary["placements"].values())
    assert balances[-1] == summary["record"][6]


LIVE_LINE = re.compile(r"\[Live Stats\] spin +(\d+) +balance +(-?[\d.]+) +next stake (\S+)(?: +exact chance from here ([\d.]+) %)?")


def _live_lines(stdout):
    return [LIVE_LINE.fullmatch(line).groups() for line in stdout.splitlines() if line.startswith("[Live Stats] spin")]


@pytest.mark.parametrize(("flags", "setting"), [([], (2, 100, 20, 100)), (["--balance", "50"], (5, 50, 20, 100))],
                         ids=["default", "balance 50"])
def test_the_live_line_shows_the_exact_chance_from_each_state(tmp_path, flags, setting):
    completed, _ = run_demo(tmp_path, *flags)
    assert completed.returncode == 0, completed.stderr
    base_unit = setting[0]
    # The chance of the goal from every state, solved in fractions all at once: by balance in cents and stage.
    everywhere = {(round(balance * 100), stage): chance
                  for (balance, stage), chance in profile_reference.chance_from(*setting).items()}
    # the next stake as the line prints it, and its stage
    stages = {str(round(5**stage * base_unit, 2)): stage for stage in range(1, 10)}
    lines = _live_lines(completed.stdout)
    assert len(lines) >= 3
    # the start, at stage 1 with no stake yet, then a state before each stake
    assert lines[0][1:] == (f"{setting[1]:.2f}", "0", f"{100 * float(everywhere[(100 * setting[1], 1)]):.2f}")
    for spin, balance, stake, chance in lines[1:-1]:
        state = (round(float(balance) * 100), stages[stake])
        assert chance == f"{100 * float(everywhere[state]):.2f}", (spin, balance, stake)
    # the session's last point, once it has ended, has no chance from it
    assert lines[-1][2:] == ("0", None)


def test_the_live_line_leaves_out_a_chance_too_costly_to_solve_at_every_state(tmp_path):
    completed, _ = run_demo(tmp_path, "--base-unit", "1", "--balance", "1000", "--goal", "200", "--max-loss", "500")
    assert completed.returncode == 0, completed.stderr
    assert ("Live line: without the exact chance from each state, 1648 states times 156.69 expected rounds is past the"
            " 200000 that the Python elimination solves cheaply") in completed.stdout.splitlines()
    lines = _live_lines(completed.stdout)
    assert len(lines) >= 2 and all(chance is None for *_, chance in lines)


def test_where_the_distribution_is_not_known_the_demo_says_so(tmp_path):
    completed, scratch = run_demo(tmp_path, "--base-unit", "1", "--goal", "100000000", "--max-loss", "30",
                                  "--no-live-stats")
    assert completed.returncode == 0, completed.stderr
    why = "more than 10000000 reachable states (tools/exact_odds.py takes more with --max-states)"
    assert f"Final balance: distribution not computed, {why}" in completed.stdout.splitlines()
    summary = json.loads((scratch / "summary.json").read_text())
    assert summary["analysis"]["exact"] is None
    png = Path(summary["chart"]).read_bytes()
    assert struct.unpack(">II", png[16:24]) == (800, 900)
