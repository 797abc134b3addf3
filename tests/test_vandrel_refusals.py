"""Settings no table can play: refused by every function as the live session refuses them, before a draw."""

import random
import traceback
from decimal import Decimal
from fractions import Fraction

import pytest
import Vandrel_Odds

import vandrel_reference as reference

BOUND = "1407374883553.28 in magnitude (2**47 hundredths, past which cents are not kept exactly)"
MANY = 10**7


def past(name, value):
    return f"{name} must be below {BOUND}, got {value!r}"


def not_finite(name, value):
    return f"{name} must be a finite number, got {value!r}"


# (base_unit, initial_balance, goal, max_loss), the message
REFUSED = [
    # a base unit not above 0, whatever its type
    ((0, 100, 20, 100), "base_unit must be positive"),
    ((-1, 100, 20, 100), "base_unit must be positive"),
    ((-0.0, 100, 20, 100), "base_unit must be positive"),
    ((float("nan"), 100, 20, 100), "base_unit must be positive"),
    ((Fraction(-1, 2), 100, 20, 100), "base_unit must be positive"),
    # not finite
    ((float("inf"), 100, 20, 100), not_finite("base_unit", float("inf"))),
    ((1, float("-inf"), 20, 100), not_finite("initial_balance", float("-inf"))),
    ((1, 100, float("nan"), 100), not_finite("goal", float("nan"))),
    ((1, 100, 20, Decimal("Infinity")), not_finite("max_loss", Decimal("Infinity"))),
    # at or past the bound, where the cents of a balance are no longer kept
    ((1, 10**17, 20, 100), past("initial_balance", 10**17)),
    ((1, 10**30, 20, 100), past("initial_balance", 10**30)),
    ((1, 1e30, 20, 100), past("initial_balance", 1e30)),
    ((1, 1407374883553.28, 20, 100), past("initial_balance", 1407374883553.28)),
    ((1, -(10**13), 20, 100), past("initial_balance", -(10**13))),
    ((1, 100, 2.0**50, 100), past("goal", 2.0**50)),
    ((1, 100, 20, Fraction(10**15, 3)), past("max_loss", Fraction(10**15, 3))),
    ((10**13, 100, 20, 100), past("base_unit", 10**13)),
]
IDS = [f"{i}:{args!r}" for i, (args, _) in enumerate(REFUSED)]


def refused(call, *args):
    random.seed(3)
    before = random.getstate()
    with pytest.raises(ValueError) as excinfo:
        call(*args)
    assert random.getstate() == before
    return excinfo


@pytest.mark.parametrize(("args", "message"), REFUSED, ids=IDS)
@pytest.mark.parametrize("name", ["Vandrel_Simulator", "Vandrel_Percentage"])
def test_simulation_refuses_what_the_live_session_refuses(vandrel, capsys, name, args, message):
    excinfo = refused(getattr(vandrel, name), *args)
    assert str(excinfo.value) == message
    assert traceback.extract_tb(excinfo.tb)[-1].name == f"Vandrel.{name}"
    # refused before the notice: nothing is being calculated
    assert capsys.readouterr().out == ""
    # the reference states the same rule
    with pytest.raises(ValueError) as theirs:
        reference.simulate(*args)
    assert str(theirs.value) == message


@pytest.mark.parametrize(("args", "message"), [row for row in REFUSED if row[0][0] == 1], ids=str)
def test_search_refuses_its_own_amounts(vandrel, host, capsys, args, message):
    host.script["get_base_units"] = [[1, 2]]
    excinfo = refused(vandrel.Vandrel_Optimal_Base_Unit, "casino", "table", "EUR", *args[1:])
    assert str(excinfo.value) == message
    assert traceback.extract_tb(excinfo.tb)[-1].name == "Vandrel.Vandrel_Optimal_Base_Unit"
    assert host.log == [] and capsys.readouterr().out == ""


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ((1, 10**17, 20, 100), past("initial_balance", 10**17)),
        ((1, 100, 1e30, 100), past("goal", 1e30)),
        ((1, 100, 20, -1407374883553.28), past("max_loss", -1407374883553.28)),
        ((2**53 + 1, 100, 20, 100), past("base_unit", 2**53 + 1)),
    ],
)
def test_exact_chance_refuses_past_the_bound(args, message):
    with pytest.raises(ValueError) as excinfo:
        Vandrel_Odds.exact_chance(*args, MANY)
    assert str(excinfo.value) == message


@pytest.mark.parametrize(
    "args",
    [
        (1, 1407374883553, 20, 50),  # the last whole unit below the bound
        (1, 1407374883553.27, 20, 50),
        (1, -1407374883553.27, 20, 50),
    ],
)
def test_amounts_just_within_the_bound_are_played(vandrel, args):
    random.seed(4)
    ours = vandrel.Vandrel_Simulator(*args)
    random.seed(4)
    assert ours == reference.simulate(*args)
