"""The C++ exact chance, driven through its own tool: against the Python elimination and the rational mode
of tools/exact_odds.py, its ways against each other, its limits, and the stake's bound by the balance."""

import subprocess
import sys
from fractions import Fraction
from pathlib import Path
from types import SimpleNamespace

import pytest

ROOT = Path(__file__).resolve().parents[1]
TOOL = ROOT / "tools" / "exact_odds.py"
MANY = 10**7


# The tool finds its shared command-line rules beside it.
sys.path.insert(0, str(TOOL.parent))
import exact_odds as odds  # noqa: E402
import kernel_tool  # noqa: E402


@pytest.fixture(scope="module")
def tool():
    """The solver's tool, built by plain CMake from the kernel's folder alone (no Python in it)."""
    return kernel_tool.build_exact_chance_tool()


def solve(tool, setting, *flags, max_states=MANY):
    """One solve: status, and for a solved one chance, rounds, states, way and bytes."""
    base_unit, initial_balance = setting[0], setting[1]
    types = [*(["--int-balance"] if isinstance(initial_balance, int) else []),
             *(["--int-base-unit"] if isinstance(base_unit, int) else [])]
    done = subprocess.run([str(tool), *types, *flags, *(float(x).hex() for x in setting), str(max_states)],
                          capture_output=True, text=True, check=True)
    words = done.stdout.split()
    if words[0] != "solved":
        return SimpleNamespace(status=words[0], states=int(words[1]) if len(words) > 1 else None)
    return SimpleNamespace(status="solved", chance=float.fromhex(words[1]), rounds=float.fromhex(words[2]),
                           states=int(words[3]), way=words[4], bytes=int(words[5]))


# Each way the tool can be told to take: its cheapest, the general chain's cheapest, and each general way.
WAYS = [(), ("--general",), ("--band",), ("--elimination",)]
WAY_IDS = ["cheapest", "general", "band", "elimination"]


def close(a, b, tolerance=1e-12):
    return abs(a - b) <= tolerance * abs(b)


CASES = [
    # whole-cent base units: a ladder of levels one stage-1 win apart
    ((1, 100, 50, 50), "ladder"),
    ((1, 1000, 100, 500), "ladder"),
    ((0.5, 200, 20, 100), "ladder"),
    ((5, 1000, 200, 700), "ladder"),
    ((1, 100.0, 3, 40), "ladder"),
    # float sums: the goal 1.1 + 0.1 is 1.2000000000000002
    ((0.1, 1.1, 0.1, 3.0), "ladder"),
    # round(0.125, 2) is 0.12: the first round just fits the loss limit
    ((0.025, 10, 0.02, 0.12), "ladder"),
    # a stake of one hundredth wins nothing back: no upward step at all
    ((0.002, 10, 0.01, 0.01), "band"),
    # stakes of whole hundredths that are not five times each other: a win at stage 2 lands one hundredth
    # below, between the levels of the stage-1 win's three
    ((0.033, 100, 10, 50), "band"),
    # nine stages of zero stakes before the first hundredth
    ((1e-9, 100, 50, 50), "elimination"),
    # the loss floor below zero: no stake is more than the balance
    ((1, 50, 20, 100), "ladder"),
    ((0.033, 50, 10, 100), "band"),
]


@pytest.mark.parametrize(("setting", "way"), CASES, ids=[str(c[0]) for c in CASES])
def test_agrees_with_the_elimination(tool, setting, way):
    reference = odds.exact_chance(*setting, max_states=MANY)
    general = {way} if way != "ladder" else {"band", "elimination"}
    for flags, expected_ways in zip(WAYS, [{way}, general, {"band"}, {"elimination"}]):
        result = solve(tool, setting, *flags)
        assert (result.status, result.states) == ("solved", reference.states)
        assert result.way in expected_ways
        assert close(result.chance, reference.chance) or result.chance == reference.chance == 0.0
        assert close(result.rounds, reference.expected_rounds)


@pytest.mark.parametrize(
    "setting",
    [(1, 100, 50, 50), (0.5, 200, 20, 100), (0.1, 20, 0.35, 3.1), (0.033, 20, 2, 10), (0.002, 10, 0.01, 0.01),
     (1, 20, 5, 60)],
)
def test_agrees_with_fractions(tool, setting):
    exact = odds.exact_chance(*setting, exact=True)
    for flags in WAYS:
        result = solve(tool, setting, *flags)
        assert result.states == exact.states
        assert result.chance == pytest.approx(exact.chance, rel=1e-12, abs=1e-300)
        assert close(result.rounds, float(exact.expected_rounds))


def test_the_large_case_against_the_elimination(tool):
    # 335,331 states: about 20 s for the Python elimination.
    setting = (0.01, 1000, 100, 500)
    reference = odds.exact_chance(*setting, max_states=MANY)
    ladder = solve(tool, setting)
    general = solve(tool, setting, "--general")
    assert reference.states == ladder.states == general.states == 335_331
    for result in (ladder, general):
        assert close(result.chance, reference.chance) and close(result.rounds, reference.expected_rounds)
    # 24 bytes per level of the ladder and per level of its windows.
    assert ladder.bytes < 64 * ladder.states


# General chains whose balances fill their lattice, from 20 thousand to 283 thousand states, with the stake's
# bound by the balance below a floor under zero, and up to three lengths of loss runs: the band against the
# elimination it stands in for.
BAND_CHAINS = [(0.033, 100, 10, 50), (0.019, 300, 50, 100), (0.033, 50, 10, 100), (0.033, 1000, 100, 500)]


@pytest.mark.parametrize("setting", BAND_CHAINS, ids=str)
def test_the_band_agrees_with_the_elimination(tool, setting):
    band, elimination = solve(tool, setting), solve(tool, setting, "--elimination")
    assert (band.way, elimination.way, band.states) == ("band", "elimination", elimination.states)
    assert close(band.chance, elimination.chance, 1e-11) and close(band.rounds, elimination.rounds, 1e-11)
    # Linear memory: the rows, their values and the windows' blocks.
    assert band.bytes < 64 * band.states


@pytest.mark.parametrize(
    ("setting", "chance"),
    [
        # the goal is reached before a round
        ((1, 100, 0, 50), 1.0),
        ((1, 100, -3, 0), 1.0),
        # the first stake does not fit the loss limit
        ((1, 100, 1, 4), 0.0),
    ],
)
def test_no_round_is_played(tool, setting, chance):
    result = solve(tool, setting)
    assert (result.status, result.chance, result.rounds, result.states) == ("solved", chance, 0.0, 0)


@pytest.mark.parametrize(
    "setting",
    [
        # past the hundredths the kernel counts exactly
        (1, 1e15, 50, 1e15),
        (1e13, 1e14, 1e13, 1e14),
        # a base unit of zero stakes nothing: the kernel plans no such session
        (0.0, 100, 1, 50),
    ],
)
def test_out_of_range(tool, setting):
    assert solve(tool, setting).status == "out_of_range"


@pytest.mark.parametrize("flags", WAYS, ids=WAY_IDS)
def test_state_limit(tool, flags):
    setting = (1, 1000, 100, 500)
    states = odds.exact_chance(*setting).states
    assert solve(tool, setting, *flags, max_states=states).status == "solved"
    assert solve(tool, setting, *flags, max_states=states - 1).status == "too_many_states"


def _simulate(setting, draws):
    """The simulator's loop with the stake bounded by the balance, on a given sequence of wins (True) and
    losses; None when the sequence runs out first."""
    base_unit, initial_balance, goal, max_loss = setting
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    counter = 1
    draws = iter(draws)
    while (balance < initial_balance + goal
           and balance >= (initial_balance - max_loss) + round(5**counter * base_unit, 2)
           and round(5**counter * base_unit, 2) <= balance):
        bet_amount = round(5**counter * base_unit, 2)
        balance = round(balance - bet_amount, 2)
        won = next(draws, None)
        if won is None:
            return None
        if won:
            counter = 1
            balance = round(balance + 6 * (bet_amount / 5), 2)
        else:
            counter = counter + 1
    return balance >= initial_balance + goal


def _bracket(setting, depth):
    """Bounds on the chance from every win/loss sequence of up to `depth` rounds."""
    reached = unfinished = Fraction(0)
    stack = [((), Fraction(1))]
    while stack:
        draws, weight = stack.pop()
        answer = _simulate(setting, draws)
        if answer is None:
            if len(draws) == depth:
                unfinished += weight
            else:
                stack.append(((*draws, True), weight * Fraction(30, 37)))
                stack.append(((*draws, False), weight * Fraction(7, 37)))
        elif answer:
            reached += weight
    return reached, reached + unfinished


@pytest.mark.parametrize(
    "setting",
    [
        # the loss floor below zero: the second stake, 50, is more than the balance of 30 (40 less 10); on
        # credit the chance would be 0.917
        (2, 40, 4, 200),
        (1, 20, 2, 40),
        # a stake equal to the balance is played: 25 from 25 after the first loss
        (1, 30, 1, 60),
        # one cent less and it is not
        (1, 29.99, 1, 60),
    ],
)
def test_the_stake_is_bounded_by_the_balance(tool, setting):
    low, high = _bracket(setting, 20)
    assert high - low < 1e-6
    for flags in WAYS:
        assert low - 1e-12 <= solve(tool, setting, *flags).chance <= high + 1e-12
