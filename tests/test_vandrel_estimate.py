"""The goal probability estimate and the base unit search."""

import functools
import random
import traceback
import types
from fractions import Fraction

import pytest

import vandrel_reference as reference

PROBABILITY_LINE = "Please wait while calculating the probability ...\n"
SEARCH_LINE = "Please wait while calculating the optimal base unit ...\n"


class ReplacementSimulator:
    """A host's replacement of Vandrel_Simulator: answers from `answer(call_number, args)`."""

    def __init__(self, answer, capsys=None):
        self.answer = answer
        self.calls = []
        self.capsys = capsys
        self.printed_before_first = None

    def __call__(self, *args, **kwargs):
        assert kwargs == {}
        if not self.calls and self.capsys is not None:
            self.printed_before_first = self.capsys.readouterr().out
        self.calls.append(args)
        return self.answer(len(self.calls), args)


@pytest.mark.parametrize(
    ("answer", "expected"),
    [
        (lambda n, args: "yes", 100.0),
        (lambda n, args: "no", 0.0),
        (lambda n, args: "yes" if n <= 9731 else "no", 97.31),
        (lambda n, args: "yes" if n % 3 == 0 else "no", 33.33),
        (lambda n, args: "yes" if n == 1 else "no", 0.01),
        # only the string "yes" counts
        (lambda n, args: ["YES", True, 1, "yes "][n % 4], 0.0),
    ],
)
def test_percentage_counts_the_replacement_answers(vandrel, monkeypatch, capsys, answer, expected):
    simulator = ReplacementSimulator(answer, capsys)
    monkeypatch.setattr(vandrel, "Vandrel_Simulator", simulator)
    result = vandrel.Vandrel_Percentage(1, 100, 50, 50)
    assert type(result) is float and result == expected
    assert simulator.calls == [(1, 100, 50, 50)] * 10000
    assert simulator.printed_before_first == PROBABILITY_LINE
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(("args", "expected"), [((1, 100, 0, 50), 100.0), ((1, 100, 50, 4), 0.0)])
def test_percentage_of_sessions_that_cannot_move(vandrel, args, expected):
    result = vandrel.Vandrel_Percentage(*args)
    assert type(result) is float and result == expected


def test_percentage_matches_the_reference_draw_for_draw(vandrel):
    random.seed(11)
    ours = vandrel.Vandrel_Percentage(0.5, 200, 20, 100)
    state = random.getstate()
    random.seed(11)
    assert reference.estimate(0.5, 200, 20, 100) == ours
    assert random.getstate() == state


def host_random_module(seed):
    """A module as a host might put in place of random: its randint draws from its own generator."""
    module = types.ModuleType("random")
    module.generator = random.Random(seed)
    module.randint = lambda a, b: module.generator.randint(a, b)
    return module


@pytest.mark.parametrize(
    "args",
    [(1, 100, 20, 50), (Fraction(1, 2), 200, 20, 100), (1, 1407374883553, 20, 50)],
    ids=["ints", "fractions", "int-past-the-kernel"],
)
def test_percentage_with_a_host_random_module_matches_the_reference(vandrel, monkeypatch, args):
    ours = host_random_module(8)
    monkeypatch.setattr(vandrel, "random", ours)
    result = vandrel.Vandrel_Percentage(*args)
    theirs = host_random_module(8)
    assert result == reference.estimate(*args, simulator=functools.partial(reference.simulate, rng=theirs))
    assert ours.generator.getstate() == theirs.generator.getstate()


def test_a_simulator_assigned_during_the_estimate_is_used_from_the_next_session(vandrel, monkeypatch):
    replacement = ReplacementSimulator(lambda n, args: "yes")
    wheel = host_random_module(3)
    draw = wheel.randint

    def swapping_randint(a, b):
        # In the first session's first round: that session is played to its end by the module's own.
        monkeypatch.setattr(vandrel, "Vandrel_Simulator", replacement)
        return draw(a, b)

    wheel.randint = swapping_randint
    monkeypatch.setattr(vandrel, "random", wheel)
    result = vandrel.Vandrel_Percentage(1, 100, 20, 50)
    assert replacement.calls == [(1, 100, 20, 50)] * 9999
    theirs = host_random_module(3)
    first = reference.simulate(1, 100, 20, 50, rng=theirs)
    assert result == round((9999 + (first == "yes")) * 100 / 10000, 2)
    assert wheel.generator.getstate() == theirs.generator.getstate()


def test_percentage_failure_reaches_the_caller_after_the_line(vandrel, capsys):
    with pytest.raises(TypeError) as excinfo:
        vandrel.Vandrel_Percentage(1, None, 50, 50)
    names = [entry.name for entry in traceback.extract_tb(excinfo.tb)]
    assert names[1:] == ["Vandrel.Vandrel_Percentage", "Vandrel.Vandrel_Simulator"]
    assert capsys.readouterr().out == PROBABILITY_LINE


# A replacement whose chance depends on the base unit: base unit u reaches the goal in
# chance[u] per cent of the sessions.
def by_chance(chance):
    return lambda n, args: "yes" if n % 100 < chance[args[0]] else "no"


@pytest.mark.parametrize(
    ("base_units", "money", "chance", "expected", "estimated"),
    [
        # 5 is above the maximum loss and is not estimated
        ([1, 2, 5], (100, 50, 4), {1: 40, 2: 60, 5: 99}, (2, 60.0), [1, 2]),
        # equal to the goal, the balance or the maximum loss still qualifies
        ([3, 10], (100, 10, 50), {3: 10, 10: 20}, (10, 20.0), [3, 10]),
        ([3, 10], (10, 50, 50), {3: 10, 10: 20}, (10, 20.0), [3, 10]),
        ([3, 10], (100, 50, 10), {3: 10, 10: 20}, (10, 20.0), [3, 10]),
        # a tie goes to the earlier candidate
        ([2, 1, 5], (100, 50, 50), {1: 30, 2: 30, 5: 30}, (2, 30.0), [2, 1, 5]),
        # nothing qualifies: the first candidate, with 0.0, and no estimate at all
        ([60, 70], (100, 50, 50), {}, (60, 0.0), []),
        # every estimate zero: the first candidate again
        ((1, 2), (100, 50, 50), {1: 0, 2: 0}, (1, 0.0), [1, 2]),
        # a unit the live session would refuse does not qualify, though within the three limits
        ([0, -1, 2], (100, 20, 100), {2: 60}, (2, 60.0), [2]),
        ([-1, 0.0, Fraction(-1, 2)], (100, 20, 100), {}, (-1, 0.0), []),
        ([float("nan"), 1], (100, 20, 100), {1: 10}, (1, 10.0), [1]),
    ],
)
def test_search(vandrel, host, monkeypatch, capsys, base_units, money, chance, expected, estimated):
    simulator = ReplacementSimulator(by_chance(chance))
    monkeypatch.setattr(vandrel, "Vandrel_Simulator", simulator)
    host.script["get_base_units"] = [base_units]
    result = vandrel.Vandrel_Optimal_Base_Unit("casino", "table", "EUR", *money)
    assert result == expected and type(result) is tuple
    assert type(result[1]) is float
    assert list(dict.fromkeys(args[0] for args in simulator.calls)) == estimated
    assert all(args[1:] == money for args in simulator.calls)
    assert len(simulator.calls) == 10000 * len(estimated)
    assert host.log == [("get_base_units", ("casino", "table", "EUR"), {})]
    assert capsys.readouterr().out == SEARCH_LINE


def test_search_returns_the_very_candidate(vandrel, host, monkeypatch):
    monkeypatch.setattr(vandrel, "Vandrel_Simulator", ReplacementSimulator(lambda n, args: "yes"))
    chosen = Fraction(1, 2)
    host.script["get_base_units"] = [(chosen, 1)]
    unit, percentage = vandrel.Vandrel_Optimal_Base_Unit("c", "t", "EUR", 100, 50, 50)
    assert unit is chosen and percentage == 100.0


def test_search_with_the_real_simulator(vandrel, host):
    # A zero candidate cannot move and gets 0.0; the real estimates match the reference's.
    host.script["get_base_units"] = [[0, 1, 2]]
    random.seed(3)
    result = vandrel.Vandrel_Optimal_Base_Unit("c", "t", "EUR", 100, 50, 50)
    random.seed(3)
    assert result == reference.optimal_base_unit([0, 1, 2], 100, 50, 50)
    assert result[1] > 0.0


@pytest.mark.parametrize(
    ("base_units", "error", "estimates"),
    [
        ([], ValueError, 0),
        ((unit for unit in [1, 2]), TypeError, 20000),
        ([1, "2"], TypeError, 10000),
    ],
    ids=["empty", "not-indexable", "not-comparable"],
)
def test_search_failures(vandrel, host, monkeypatch, capsys, base_units, error, estimates):
    simulator = ReplacementSimulator(lambda n, args: "no")
    monkeypatch.setattr(vandrel, "Vandrel_Simulator", simulator)
    host.script["get_base_units"] = [base_units]
    with pytest.raises(error) as excinfo:
        vandrel.Vandrel_Optimal_Base_Unit("c", "t", "EUR", 100, 50, 50)
    assert traceback.extract_tb(excinfo.tb)[1].name == "Vandrel.Vandrel_Optimal_Base_Unit"
    assert len(simulator.calls) == estimates
    assert capsys.readouterr().out == SEARCH_LINE


def test_search_estimate_failure_names_the_search(vandrel, host):
    host.script["get_base_units"] = [[1]]
    with pytest.raises(TypeError) as excinfo:
        vandrel.Vandrel_Optimal_Base_Unit("c", "t", "EUR", 100, 50, type("Odd", (int,), {"__round__": None})(50))
    names = [entry.name for entry in traceback.extract_tb(excinfo.tb)]
    assert names[1:] == ["Vandrel.Vandrel_Optimal_Base_Unit", "Vandrel.Vandrel_Simulator"]
