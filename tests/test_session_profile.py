"""Vandrel_Odds.session_profile and best_base_unit: every field against a computation in fractions, Wald's
identity, the endings adding up, and the search against the exact chance of each candidate."""

import math

import pytest

import profile_reference
import Vandrel_Odds

MANY = 10**7
FIELDS = ("chance", "chance_loss_floor", "chance_beyond_balance", "expected_rounds", "expected_staked",
          "expected_result", "expected_loss_when_not_won")


@pytest.mark.parametrize("setting", profile_reference.SMALL_SETTINGS)
def test_every_field_agrees_with_fractions(setting):
    ours = Vandrel_Odds.session_profile(*setting, MANY)
    theirs = profile_reference.profile(*setting)
    for field in FIELDS:
        assert getattr(ours, field) == pytest.approx(float(theirs[field]), rel=1e-12, abs=1e-12), field
    assert ours.states == Vandrel_Odds.exact_chance(*setting, MANY).states
    # the three endings are every ending
    assert ours.chance + ours.chance_loss_floor + ours.chance_beyond_balance == pytest.approx(1, rel=1e-13)


@pytest.mark.parametrize(
    "setting",
    [(1, 100, 50, 50), (2, 100, 20, 100), (0.01, 10, 5, 5), (0.05, 1000, 100, 500), (1, 1000, 100, 500),
     (2, 50, 20, 100), (0.1, 20, 0.35, 3.1), (1, 10**6, 10**4, 10**3)],
)
def test_wald_identity_on_whole_cent_payouts(setting):
    # every round loses 1/37 of its stake on average, so a session loses 1/37 of what it stakes
    profile = Vandrel_Odds.session_profile(*setting, MANY)
    assert profile.expected_staked > 0
    assert math.isclose(profile.expected_result, -profile.expected_staked / 37, rel_tol=1e-9)


def test_the_profile_agrees_with_the_exact_chance_on_a_large_chain():
    setting = (1, 1000, 100, 500)
    profile = Vandrel_Odds.session_profile(*setting, MANY)
    chance = Vandrel_Odds.exact_chance(*setting, MANY)
    assert profile.states == chance.states
    assert profile.chance == pytest.approx(chance.chance, rel=1e-12)
    assert profile.expected_rounds == pytest.approx(chance.expected_rounds, rel=1e-12)


def test_the_profile_is_named_and_refuses_as_exact_chance_does():
    profile = Vandrel_Odds.session_profile(base_unit=2, initial_balance=100, goal=20, max_loss=100, max_states=50)
    assert type(profile) is Vandrel_Odds.SessionProfile and profile[-1] == profile.states == 22
    with pytest.raises(Vandrel_Odds.TooManyStates) as excinfo:
        Vandrel_Odds.session_profile(2, 100, 1e12, 100, MANY)
    assert str(excinfo.value) == (
        "session_profile(): this setting has more than 10000000 reachable states (a larger max_states may take it)"
    )
    with pytest.raises(TypeError) as excinfo:
        Vandrel_Odds.session_profile(2, "100", 20, 100, MANY)
    assert str(excinfo.value) == "session_profile() argument 'initial_balance' must be int or float, not str"


@pytest.mark.parametrize(
    ("candidates", "money", "expected"),
    [
        ([0.5, 1, 2, 5], (100, 20, 100), None),
        # not playable, or above the goal, the balance or the maximum loss: never chosen
        ([0, -1, float("nan"), 2, 30, 200], (100, 20, 100), None),
        ([1, 2, 1.0, 2.0], (100, 50, 50), None),  # ties: the first
        ([0, -1, 200], (100, 20, 100), "nothing"),
        ([], (100, 20, 100), "nothing"),
    ],
)
def test_best_base_unit_is_the_best_exact_chance(candidates, money, expected):
    best = Vandrel_Odds.best_base_unit(candidates, *money, MANY)
    qualifying = [u for u in candidates
                  if u <= money[1] and u <= money[0] and u <= money[2] and u > 0 and not math.isnan(u)]
    if expected == "nothing":
        assert best is None and qualifying == []
        return
    chances = [Vandrel_Odds.exact_chance(u, *money, MANY).chance for u in qualifying]
    first_best = qualifying[max(range(len(chances)), key=lambda i: (round(chances[i], 12), -i))]
    unit, profile = best
    assert unit is first_best
    assert profile == Vandrel_Odds.session_profile(unit, *money, MANY)
