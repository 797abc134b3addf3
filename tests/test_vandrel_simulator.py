"""The session simulator against scripted wheels, seeds and the plain-Python reference."""

import builtins
import random
import traceback
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import Vandrel
import vandrel_reference as reference

BUILTIN_ROUND = builtins.round


class ScriptedWheel:
    """Stands in for the namespace's `random`: gives the scripted draws, in order."""

    def __init__(self, draws):
        self.draws = list(draws)

    def randint(self, a, b):
        assert (a, b) == (0, 36)
        if not self.draws:
            pytest.fail("the session drew more numbers than scripted")
        return self.draws.pop(0)


@pytest.mark.parametrize(
    ("args", "draws", "answer"),
    [
        ((1, 100, 1, 50), [20], "yes"),
        ((1, 100, 1, 4), [], "no"),
        ((1, 100, 0, 50), [], "yes"),
        # the second round is played: 95 >= 70 + 25 holds with equality
        ((1, 100, 10, 30), [3, 5], "no"),
        ((1, 100, 1, 50), [3, 20, 20], "yes"),
        ((2, 100, 5, 100), [0, 36, 7, 8, 9], "yes"),
        # 6 is in the open double street, 7 is covered
        ((1, 100, 1, 50), [6, 7, 7], "yes"),
        ((1, 100, 1, 50), [0, 36, 20], "yes"),
        # goal below zero and a stake that can never be paid
        ((1, 100, -5, 50), [], "yes"),
        ((10, 100, 50, 49), [], "no"),
    ],
)
def test_scripted_sessions(vandrel, monkeypatch, args, draws, answer):
    wheel = ScriptedWheel(draws)
    monkeypatch.setattr(vandrel, "random", wheel)
    assert vandrel.Vandrel_Simulator(*args) == answer
    assert wheel.draws == []


# Each round: the stake for the loss floor, again for the balance that must pay it, again as the bet.
ROUNDS_OF_THREE_DRAWS = [
    (100, int, 2), (100, int, 2), (50, int, 2), (0.5, float, 2),
    (5, int, 2), (5, int, 2), (5, int, 2), (95, int, 2),
    # the first draw
    (25, int, 2), (25, int, 2), (25, int, 2), (70, int, 2), (100.0, float, 2),
    (5, int, 2), (5, int, 2), (5, int, 2), (95.0, float, 2), (101.0, float, 2),
]
ROUNDS_BEFORE_THE_FIRST_DRAW = 8


# With max_loss above the balance the loss floor is below zero; stop rule 2 then also asks that the balance
# pay the next stake, so a session never bets money it does not have. Stakes are 5, 25, 125 base units.
STAKE_EXCEEDS_BALANCE = [
    # the second stake, 25, is the balance left: played; the third, 125, is more than the 0 left
    ((1, 30, 100, 1000), [0, 0], "no"),
    ((1.0, 30.0, 100.0, 1000.0), [0, 0], "no"),
    ((Fraction(1), Fraction(30), 100, 1000), [0, 0], "no"),
    # a cent short of the second stake
    ((1, 29.99, 100, 1000), [0], "no"),
    ((1.0, 29.99, 100.0, 1000.0), [0], "no"),
    ((Fraction(1), Fraction(2999, 100), 100, 1000), [0], "no"),
    # the first stake: paid to the last cent, then a cent short
    ((1, 5, 1, 1000), [20], "yes"),
    ((1, 4.99, 1, 1000), [], "no"),
    ((Fraction(1, 2), Fraction(249, 100), 1, 1000), [], "no"),
    # a win refills the balance, and the next stake is paid again
    ((1, 30, 1, 1000), [0, 20, 20], "yes"),
    # a floor of zero exactly asks the same as the stake test
    ((1, 30, 100, 30), [0, 0], "no"),
]


@pytest.mark.parametrize(("args", "draws", "answer"), STAKE_EXCEEDS_BALANCE)
def test_no_round_stakes_more_than_the_balance(vandrel, monkeypatch, args, draws, answer):
    assert reference.simulate(*args, rng=ScriptedWheel(draws)) == answer
    wheel = ScriptedWheel(draws)
    monkeypatch.setattr(vandrel, "random", wheel)
    assert vandrel.Vandrel_Simulator(*args) == answer
    assert wheel.draws == []


class Whole(int):
    """An int the fast path leaves to the always-correct path."""


class Unit(float):
    """The same for floats."""


def on_the_general_path(args):
    return tuple(Whole(a) if type(a) is int else Unit(a) if type(a) is float else a for a in args)


@pytest.mark.parametrize("args", [row[0] for row in STAKE_EXCEEDS_BALANCE] + [(0.5, 12.5, 40, 500)])
def test_both_paths_agree_with_the_reference_where_the_balance_runs_out(args):
    for seed in range(20):
        ours, theirs = run_both(Vandrel, seed, args)
        assert ours == theirs
        assert run_both(Vandrel, seed, on_the_general_path(args)) == [theirs, theirs]


@pytest.mark.parametrize("where", ["namespace", "builtins"])
@pytest.mark.parametrize("when", ["from the start", "from the first draw"])
def test_rounding_uses_the_round_found_at_each_use(vandrel, monkeypatch, where, when):
    seen = []

    def recording_round(value, digits):
        seen.append((value, type(value), digits))
        return BUILTIN_ROUND(value, digits)

    def put_in_place():
        if where == "namespace":
            monkeypatch.setattr(vandrel, "round", recording_round, raising=False)
        else:
            monkeypatch.setattr(builtins, "round", recording_round)

    class SwitchingWheel(ScriptedWheel):
        def randint(self, a, b):
            if when == "from the first draw" and not seen:
                put_in_place()
            return super().randint(a, b)

    monkeypatch.setattr(vandrel, "random", SwitchingWheel([3, 20, 20]))
    if when == "from the start":
        put_in_place()
    assert vandrel.Vandrel_Simulator(1, 100, 0.5, 50) == "yes"
    # Integers stay integers until the first win's true division makes the balance a float.
    skipped = 0 if when == "from the start" else ROUNDS_BEFORE_THE_FIRST_DRAW
    assert seen == ROUNDS_OF_THREE_DRAWS[skipped:]


@pytest.mark.parametrize(
    "args",
    [(0, 100, 10, 50), (0.0, 100, 10, 0), (Fraction(0), 100, 10, 50), (0, 100, 0, 50), (0, 100, 10, -1)],
)
def test_zero_base_unit_is_refused_without_drawing(vandrel, args):
    # A zero stake never ends a session: refused as the live session refuses it, even where no round is due.
    random.seed(5)
    before = random.getstate()
    with pytest.raises(ValueError, match="^base_unit must be positive$"):
        vandrel.Vandrel_Simulator(*args)
    assert random.getstate() == before


def test_seeded_runs_repeat(vandrel):
    random.seed(2024)
    answers = [vandrel.Vandrel_Simulator(1, 100, 50, 50) for _ in range(200)]
    state = random.getstate()
    random.seed(2024)
    assert [vandrel.Vandrel_Simulator(1, 100, 50, 50) for _ in range(200)] == answers
    assert random.getstate() == state
    assert set(answers) == {"yes", "no"}


def test_failure_names_the_simulator_at_the_failing_statement(vandrel):
    with pytest.raises(TypeError, match="__round__") as excinfo:
        vandrel.Vandrel_Simulator(1, "100", 5, 50)
    entry = traceback.extract_tb(excinfo.tb)[-1]
    assert entry.name == "Vandrel.Vandrel_Simulator"
    assert entry.filename.startswith("vandrel/") and entry.lineno > 0
    # The line is the statement that rounded the balance, wherever the source has it now.
    assert "initial_balance" in (entry.line or "initial_balance")


# Amounts of every kind the host may pass; the reference runs on Python's own arithmetic.
money = st.one_of(
    st.integers(0, 3000),
    st.floats(0, 3000, allow_nan=False).map(lambda x: round(x, 3)),
    st.fractions(0, 3000, max_denominator=400),
)
base_units = st.one_of(
    st.sampled_from([0.1, 0.2, 0.5, 1, 2, 5, 10, 0.01, 0.05, 2.5]),
    st.integers(1, 20),
    st.floats(0.01, 25).map(lambda x: round(x, 2)),
    st.fractions(Fraction(1, 100), 20, max_denominator=100),
)


def run_both(vandrel, seed, args):
    outcomes = []
    for simulate in (vandrel.Vandrel_Simulator, reference.simulate):
        random.seed(seed)
        try:
            outcomes.append((simulate(*args), random.getstate()))
        except Exception as error:  # both sides must fail alike
            outcomes.append((type(error), str(error), random.getstate()))
    return outcomes


@given(seed=st.integers(0, 2**32), bu=base_units, balance=money, goal=money, max_loss=money)
@example(seed=1, bu=0.1, balance=100, goal=50, max_loss=50)
@example(seed=7, bu=Fraction(1, 3), balance=Fraction(100), goal=3, max_loss=Fraction(201, 2))
@example(seed=3, bu=1, balance=2**60, goal=1, max_loss=5)
def test_same_answer_and_state_as_the_reference(seed, bu, balance, goal, max_loss):
    ours, theirs = run_both(Vandrel, seed, (bu, balance, goal, max_loss))
    assert ours == theirs


@pytest.mark.parametrize(
    "args",
    [
        (Decimal("0.5"), Decimal("200.005"), Decimal("20"), Decimal("100")),
        (1.5, Decimal("100"), 5, 50),  # mixing Decimal and float fails alike
        (type("Unit", (float,), {})(0.5), type("Cash", (int,), {})(200), 20, 100),
        (1, float("inf"), 5, 50),
        (1, 100, float("nan"), 50),
        # the loss floor's subtraction fails before its stake is rounded, as Python evaluates left first
        ("x", Decimal("100"), Decimal("5"), 50.0),
    ],
    ids=["decimal", "decimal-float", "subclasses", "infinite-balance", "nan-goal", "left-operand-first"],
)
def test_other_number_types_follow_python(vandrel, args):
    ours, theirs = run_both(vandrel, 99, args)
    assert ours == theirs


class Traced(Fraction):
    """Its own __round__, a plain function on the class: called with the value and the digits."""

    calls = []

    def __round__(self, ndigits=None):
        Traced.calls.append((self, ndigits))
        return super().__round__(ndigits)


class StaticRound(Fraction):
    """A staticmethod as __round__: round(x, 2) calls it with the digits alone."""

    __round__ = staticmethod(lambda ndigits=None: Fraction(100))


class WithInstanceRound(Fraction):
    """An instance attribute named __round__ is not the special method, and round() ignores it."""

    def __new__(cls, value):
        self = super().__new__(cls, value)
        self.__round__ = lambda ndigits=None: Fraction(0)
        return self


class NoneRound(Fraction):
    __round__ = None


@pytest.mark.parametrize(
    "make_args",
    [
        lambda: (1, 1407374883553, 20, 50),
        lambda: (1.0, 1407374883550.0, 10.0, 50.0),
        lambda: (0.01, 1407374883553.25, 0.5, 1.0),
        lambda: (1, -(10**12), -(10**12) + 20, 50),
        lambda: (Traced(1, 3), Traced(100), Traced(201, 20), Traced(50)),
        lambda: (1, StaticRound(100), 5, 50),
        lambda: (1, WithInstanceRound(100), 5, 50),
        lambda: (1, NoneRound(100), 5, 50),
    ],
    ids=["int-past-the-kernel", "float-past-the-kernel", "float-near-the-bound", "negative", "own-round",
         "staticmethod-round", "instance-round", "none-round"],
)
def test_amounts_the_fast_path_declines_follow_python(vandrel, make_args):
    # Fresh amounts for each side, so that what their __round__ records is compared too.
    outcomes = []
    for simulate in (vandrel.Vandrel_Simulator, reference.simulate):
        Traced.calls = []
        random.seed(41)
        args = make_args()
        try:
            outcome = [simulate(*args) for _ in range(30)]
        except Exception as error:  # both sides must fail alike
            outcome = (type(error), str(error))
        outcomes.append((outcome, random.getstate(), Traced.calls))
    assert outcomes[0] == outcomes[1]
