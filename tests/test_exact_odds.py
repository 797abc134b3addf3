"""The exact goal chance of tools/exact_odds.py: hand-derived settings, the reference simulator
driven through every short draw sequence, the seeded estimates, and the command line."""

import importlib.util
import io
import math
import os
import random
import signal
import subprocess
import sys
from fractions import Fraction
from pathlib import Path
from statistics import NormalDist

import pytest

import profile_reference
import vandrel_reference as reference

TOOL = Path(__file__).resolve().parent.parent / "tools" / "exact_odds.py"


def _load_tool():
    # The tool finds its shared helpers beside it (tools/ is on sys.path, from conftest.py), as it does
    # when run as a script.
    spec = importlib.util.spec_from_file_location("exact_odds", TOOL)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


odds = _load_tool()
import command_line  # noqa: E402  (beside the tool)

TOO_MANY_STATES = (
    "this setting has more than 100 reachable states, too many for the exact calculation "
    "(raise the limit with --max-states to try anyway)"
)

W = Fraction(30, 37)
L = Fraction(7, 37)


@pytest.mark.parametrize(
    ("setting", "chance", "rounds"),
    [
        # no round is played
        ((1, 100, 0, 50), 1, 0),
        ((1, 100, -3, 0), 1, 0),
        ((1, 100, 1, 4), 0, 0),
        # zero base unit: the session stops at once with "no"; -0.0 is zero too
        ((0, 100, 1, 50), 0, 0),
        ((-0.0, 100, 1, 50), 0, 0),
        ((0, 100, 0, 50), 1, 0),
        # one round only: the loss leaves no room for the next stake
        ((1, 100, 1, 5), W, 1),
        ((1, 100, 1, 29), W, 1),
        ((0.5, 10, 0.5, 2.5), W, 1),
        # two wins needed, one loss ends it
        ((1, 100, 2, 5), W * W, 1 + W),
        # a loss then a win comes back to 100.0: P = W + L*W*P, E = 1 + L*(1 + W*E)
        ((1, 100, 1, 30), W / (1 - L * W), (1 + L) / (1 - L * W)),
        ((1, 100, 1, 50), W / (1 - L * W), (1 + L) / (1 - L * W)),
        # round(0.002*5, 2) = 0.01 comes back as 0.012, rounded away: a win never moves the
        # balance, so the goal is out of reach and a session lasts until its first loss
        ((0.002, 10, 0.01, 0.01), 0, 1 / L),
        # the win's 0.036 on a stake of 0.03 is rounded up with the balance: one win is enough
        ((0.006, 10, 0.01, 0.03), W, 1),
        # float sums: the goal 1.1 + 0.1 is 1.2000000000000002, so a first win, to 1.2, falls
        # short; a first loss, to round(1.1 - 0.5, 2) = 0.6, is below the next floor
        # (1.1 - 3.0) + 2.5 = 0.6000000000000001 (unrounded, 0.6000000000000001 would play on);
        # from 1.2 a loss leaves 0.7, which meets that floor but cannot pay the stake of 2.5
        ((0.1, 1.1, 0.1, 3.0), W * W, 1 + W),
        # the loss floor below zero: a stake is never more than the balance (40 - 10 = 30 < 50)
        ((2, 40, 4, 200), W * W, 1 + W),
        # a stake equal to the balance is played: 25 from 25 after the first loss
        ((1, 30, 1, 60), W / (1 - L * W), (1 + L) / (1 - L * W)),
        # round(0.125, 2) is 0.12 (half to even), so the first round just fits the loss limit
        ((0.025, 10, 0.02, 0.12), W, 1),
    ],
)
@pytest.mark.parametrize("exact", [True, False], ids=["fraction", "float"])
def test_hand_derived_settings(setting, chance, rounds, exact):
    result = odds.exact_chance(*setting, exact=exact)
    if exact:
        assert (result.chance, result.expected_rounds) == (chance, rounds)
        assert type(result.chance) is type(result.expected_rounds) is Fraction
    else:
        assert result.chance == pytest.approx(float(chance), rel=1e-15, abs=1e-15)
        assert result.expected_rounds == pytest.approx(float(rounds), rel=1e-15, abs=1e-15)
        assert type(result.chance) is type(result.expected_rounds) is float


class _Unfinished(Exception):
    pass


class _Draws:
    """A stand-in for `random` that plays a given sequence of draws, then stops the session."""

    def __init__(self, draws):
        self._draws = iter(draws)

    def randint(self, a, b):
        assert (a, b) == (0, 36)
        try:
            return next(self._draws)
        except StopIteration:
            raise _Unfinished from None


def _bracket(setting, depth):
    """Bounds on the chance from playing the reference simulator through every win/loss
    sequence of up to `depth` rounds: sessions still running by then are counted both ways."""
    reached = unfinished = Fraction(0)
    stack = [((), Fraction(1))]
    while stack:
        draws, weight = stack.pop()
        try:
            answer = reference.simulate(*setting, rng=_Draws(draws))
        except _Unfinished:
            if len(draws) == depth:
                unfinished += weight
            else:
                stack.append((draws + (20,), weight * W))
                stack.append((draws + (3,), weight * L))
            continue
        reached += answer == "yes" and weight
    return reached, reached + unfinished


@pytest.mark.parametrize(
    ("setting", "depth", "width"),
    [
        ((2, 100, 5, 100), 22, 1e-6),
        ((1, 100.0, 3, 40), 22, 1e-6),
        ((0.3, 50.555, 1.1, 7), 10, 0),
        ((0.1, 20, 0.35, 3.1), 22, 2e-6),
        ((Fraction(1, 3), Fraction(100), Fraction(1), Fraction(40)), 22, 2e-6),
    ],
)
def test_matches_reference_simulator_on_every_draw_sequence(setting, depth, width):
    low, high = _bracket(setting, depth)
    assert high - low <= width
    assert low <= odds.exact_chance(*setting, exact=True).chance <= high


@pytest.mark.parametrize("setting", [(1, 100, 50, 50), (1, 1000, 100, 500), (0.5, 200, 20, 100), (5, 1000, 200, 700)])
def test_double_precision_agrees_with_fractions(setting):
    fast = odds.exact_chance(*setting)
    exact = odds.exact_chance(*setting, exact=True)
    assert fast.states == exact.states
    assert fast.chance == pytest.approx(float(exact.chance), rel=1e-13)
    assert fast.expected_rounds == pytest.approx(float(exact.expected_rounds), rel=1e-13)


@pytest.mark.parametrize("setting", [(2, 100, 20, 100), (1, 100, 50, 50), (2, 50, 20, 100), (0.3, 20, 1.1, 7),
                                     (0.033, 10, 1, 5)])
def test_the_chance_from_any_state_keeps_the_starts_goal_and_floor(setting):
    everywhere = profile_reference.chance_from(*setting)
    start = (round(setting[1], 2), 1)
    from_start = odds.exact_chance(*setting, exact=True, start=start)
    assert from_start == odds.exact_chance(*setting, exact=True)
    assert from_start.chance == everywhere[start]
    # every state a session can be in before its next stake, mid-session ones and ended ones alike
    assert any(counter > 1 for _, counter in everywhere) and len(set(everywhere.values())) > 2
    for state, chance in everywhere.items():
        assert odds.exact_chance(*setting, exact=True, start=state).chance == chance, state
        assert odds.exact_chance(*setting, start=state).chance == pytest.approx(float(chance), rel=1e-13, abs=1e-15)


def _within_binomial_interval(percentage, chance, level=0.999):
    n = reference.REPETITIONS
    count = round(percentage * n / 100)
    z = NormalDist().inv_cdf((1 + level) / 2)
    return abs(count - n * chance) <= z * math.sqrt(n * chance * (1 - chance)) + 0.5


@pytest.mark.parametrize(
    ("setting", "seed"),
    [
        ((1, 100, 50, 50), 1),
        ((0.5, 200, 20, 100), 2),
        ((1, 100, 10, 30), 3),
    ],
)
def test_reference_estimate_within_its_interval(setting, seed):
    chance = odds.exact_chance(*setting).chance
    rng = random.Random(seed)
    estimate = reference.estimate(*setting, simulator=lambda *a: reference.simulate(*a, rng=rng))
    assert _within_binomial_interval(estimate, chance)


@pytest.fixture
def shared_generator():
    """The shared generator, given back in the state it was found in."""
    state = random.getstate()
    yield random
    random.setstate(state)


@pytest.mark.parametrize("seed", [11, 12, 13])
@pytest.mark.parametrize(
    "setting",
    [(1, 100, 50, 50), (1, 1000, 100, 500), (0.5, 200, 20, 100), (5, 1000, 200, 700), (1, 100, 10, 30), (2, 100, 5, 100)],
)
def test_percentage_within_its_interval(vandrel, shared_generator, setting, seed):
    chance = odds.exact_chance(*setting).chance
    shared_generator.seed(seed)
    assert _within_binomial_interval(vandrel.Vandrel_Percentage(*setting), chance)


@pytest.mark.parametrize(
    ("estimate", "inside"),
    [
        # around 30/37: 10000 * 30/37 = 8108.1 with a standard deviation of 39.2
        (81.08, True),
        (80.0, True),
        (79.5, False),
        (82.5, False),
    ],
)
def test_binomial_interval_check(estimate, inside):
    assert _within_binomial_interval(estimate, 30 / 37) is inside


@pytest.mark.parametrize(
    ("successes", "trials", "low", "high"),
    [
        # the roots of (k/n - x)**2 == z*z * x * (1 - x) / n, solved with 40-digit decimals
        (0, 10, 0.0, 0.2775328),
        (5, 10, 0.2365931, 0.7634069),
        (10, 10, 0.7224672, 1.0),
        (8108, 10000, 0.8030047, 0.8183566),
    ],
)
def test_wilson_interval(successes, trials, low, high):
    assert odds.wilson_interval(successes, trials) == pytest.approx((low, high), abs=1e-7)


def test_too_many_states():
    with pytest.raises(odds.TooManyStates) as excinfo:
        odds.exact_chance(1, 1000, 100, 500, max_states=100)
    assert str(excinfo.value) == TOO_MANY_STATES


def _run(*args):
    # Without PYTHONPATH the command finds no host modules of its own and takes the simulated host's.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run(
        [sys.executable, str(TOOL), *args], env=environment, capture_output=True, text=True, timeout=120
    )


def test_command_line_exact():
    run = _run("1", "100", "1", "50", "--exact", "--no-estimate")
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        "reachable states: 4",
        "exact chance of reaching the goal: 95.77%",
        "expected rounds per session: 1.40",
        "chance as a fraction: 1110/1159",
        "expected rounds as a fraction: 1628/1159",
        # what a session costs, beside its chance
        "chance of each ending: goal 95.77%, loss floor 4.23%, next stake beyond the balance 0.00%",
        "expected stakes per session: 11.49",
        "expected result per session: -0.31 (final minus initial balance)",
        "mean loss of a session not won: 30.00",
    ]


def test_command_line_refuses_a_setting_with_too_many_states():
    run = _run("1", "1000", "100", "500", "--max-states", "100", "--no-estimate")
    assert run.returncode == 1
    assert run.stdout == ""
    assert run.stderr == f"exact_odds.py: {TOO_MANY_STATES}\n"


def test_command_line_prints_the_seeded_estimate_beside_the_chance(vandrel, shared_generator):
    run = _run("1", "100", "50", "50", "--seed", "7")
    shared_generator.seed(7)
    estimate = vandrel.Vandrel_Percentage(1, 100, 50, 50)
    low, high = odds.percentage_interval(estimate)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        "reachable states: 102",
        "exact chance of reaching the goal: 11.53%",
        "expected rounds per session: 29.39",
        "chance of each ending: goal 11.53%, loss floor 88.47%, next stake beyond the balance 0.00%",
        "expected stakes per session: 240.48",
        "expected result per session: -6.50 (final minus initial balance)",
        "mean loss of a session not won: 13.87",
        "Please wait while calculating the probability ...",
        f"estimate from 10000 sessions (simulated host from host/, seed 7): {estimate:.2f}% "
        f"(95% interval {low:.2f}% to {high:.2f}%)",
    ]


@pytest.mark.parametrize(
    ("args", "message"),
    [
        # amounts that are no numbers, or no finite ones
        (["a", "100", "50", "50"], "argument BASE_UNIT: 'a' is not a number"),
        (["nan", "100", "50", "50"], "argument BASE_UNIT: 'nan' is not a finite number"),
        (["inf", "100", "50", "50"], "argument BASE_UNIT: 'inf' is not a finite number"),
        (["1", "1e400", "50", "50"], "argument INITIAL_BALANCE: '1e400' is not a finite number"),
        (["1", "100", "1e999", "50"], "argument GOAL: '1e999' is not a finite number"),
        # base unit and balance above 0, goal and maximum loss at or above 0
        (["-1", "100", "50", "50"], "argument BASE_UNIT: '-1' must be above 0"),
        (["0", "100", "50", "50"], "argument BASE_UNIT: '0' must be above 0"),
        (["1", "-100", "50", "50"], "argument INITIAL_BALANCE: '-100' must be above 0"),
        (["1", "0.0", "50", "50"], "argument INITIAL_BALANCE: '0.0' must be above 0"),
        (["1", "100", "-1", "50"], "argument GOAL: '-1' must be at least 0"),
        (["1", "100", "50", "-0.5"], "argument MAX_LOSS: '-0.5' must be at least 0"),
        # the state limit
        (["1", "100", "50", "50", "--max-states", "-3"], "argument --max-states: '-3' is not a positive integer"),
        (["1", "100", "50", "50", "--max-states", "0"], "argument --max-states: '0' is not a positive integer"),
        (["1", "100", "50", "50", "--max-states", "2.5"], "argument --max-states: '2.5' is not a positive integer"),
    ],
)
def test_command_line_refuses_bad_input(capsys, args, message):
    with pytest.raises(SystemExit) as excinfo:
        odds.main([*args, "--no-estimate"])
    out, err = capsys.readouterr()
    assert excinfo.value.code == 2
    assert out == ""
    assert err.startswith("usage: exact_odds.py")
    assert err.splitlines()[-1] == f"exact_odds.py: error: {message}"


def test_command_line_takes_a_goal_and_a_maximum_loss_of_zero(capsys):
    assert odds.main(["0.5", "1e2", "0", "0", "--no-estimate"]) == 0
    assert capsys.readouterr() == (
        "reachable states: 0\nexact chance of reaching the goal: 100.00%\nexpected rounds per session: 0.00\n"
        "chance of each ending: goal 100.00%, loss floor 0.00%, next stake beyond the balance 0.00%\n"
        "expected stakes per session: 0.00\nexpected result per session: +0.00 (final minus initial balance)\n"
        "mean loss of a session not won: 0.00\n",
        "",
    )


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize(
    ("stream", "flags", "shown"),
    [(_Terminal, [], True), (_Terminal, ["--quiet"], False), (io.StringIO, [], False)],
    ids=["terminal", "quiet", "piped"],
)
def test_progress_only_on_a_terminal_and_never_when_quiet(monkeypatch, capsys, stream, flags, shown):
    # As if the work had gone on for its second already, so a short setting can show the display. The
    # rational mode is the one with a display: the C++ solver's milliseconds need none.
    monkeypatch.setattr(command_line, "PROGRESS_DELAY", 0)
    errors = stream()
    monkeypatch.setattr(sys, "stderr", errors)
    assert odds.main(["1", "1000", "100", "500", "--exact", "--no-estimate", *flags]) == 0
    assert capsys.readouterr().out.splitlines()[0] == "reachable states: 1348"
    if shown:
        assert "states found" in errors.getvalue()
        assert "states solved:   0%" in errors.getvalue() and "/1348 " in errors.getvalue()
    else:
        assert errors.getvalue() == ""


def test_short_work_shows_no_progress_even_on_a_terminal(monkeypatch):
    errors = _Terminal()
    monkeypatch.setattr(sys, "stderr", errors)
    assert odds.main(["1", "100", "1", "50", "--exact", "--no-estimate"]) == 0
    assert errors.getvalue() == ""


def test_progress_counts_every_state_of_both_phases():
    bars = []

    class Bar:
        def __init__(self, description, total):
            self.description, self.total, self.count = description, total, 0
            bars.append(self)

        def __enter__(self):
            return self

        def __exit__(self, *exception):
            return False

        def update(self, count):
            self.count += count

    result = odds.exact_chance(1, 1000, 100, 500, progress=Bar)
    assert result.states > odds.PROGRESS_STEP
    assert [(bar.description, bar.total, bar.count) for bar in bars] == [
        ("states found", None, result.states),
        ("states solved", result.states, result.states),
    ]


def test_command_line_skips_an_estimate_foreseen_too_long():
    # 41,712,374,407.6 expected rounds a session: days of work for 10000 sessions on any machine.
    run = _run("1e-9", "100", "50", "50")
    assert (run.returncode, run.stderr) == (0, "")
    lines = run.stdout.splitlines()
    assert lines[:3] == [
        "reachable states: 69939",
        "exact chance of reaching the goal: 0.00%",
        "expected rounds per session: 41712374407.60",
    ]
    assert lines[3] == "chance of each ending: goal 0.00%, loss floor 100.00%, next stake beyond the balance 0.00%"
    assert lines[7].startswith("estimate skipped: 10000 sessions of 41712374407.60 expected rounds each would take about ")
    assert lines[7].endswith(" here, past the bound of 30 s (--max-seconds)")
    assert len(lines) == 8


def test_command_line_stops_an_estimate_it_cannot_foresee_at_the_bound():
    # Too many states for the exact figures, so the estimate's length is unknown; 2.4e8 rounds take longer
    # than the bound.
    run = _run("0.01", "1000", "100", "500", "--max-states", "10", "--max-seconds", "0.05")
    assert run.returncode == 1
    assert run.stderr == f"exact_odds.py: {TOO_MANY_STATES.replace('100', '10', 1)}\n"
    assert run.stdout.splitlines() == [
        "Please wait while calculating the probability ...",
        "estimate stopped: not done after 0.05 s, the bound (--max-seconds); the exact chance could not foresee its length",
    ]


def test_command_line_ends_on_ctrl_c_with_one_line_and_status_130():
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    process = subprocess.Popen(
        [sys.executable, str(TOOL), "0.01", "1000", "100", "500", "--max-states", "10", "--max-seconds", "600"],
        env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    # The estimate has begun once its line is out.
    assert process.stdout.readline() == "Please wait while calculating the probability ...\n"
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 130
    assert (out, err.splitlines()[-1]) == ("", "exact_odds.py: interrupted")
    assert "Traceback" not in err


def test_command_line_outside_the_environment_says_to_build_it():
    # -S: no site-packages, so neither tqdm nor the extensions are found.
    run = subprocess.run([sys.executable, "-S", str(TOOL), "1", "100", "1", "50"], capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == (
        "exact_odds.py: No module named 'tqdm': run `make build` to make the environment, then the tool with its"
        f" Python (.venv/bin/python {TOOL} 1 100 1 50)\n"
    )
