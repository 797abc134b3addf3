"""Vandrel_Odds.final_balances: each bin against the distribution in fractions, the bins against the session's
profile, its named bins, and the refusals it shares with session_profile (its interrupts are in
test_vandrel_odds.py)."""

import math
from fractions import Fraction

import pytest

import profile_reference
import Vandrel_Odds

MANY = 10**7
BINS = 40

def hundredths(amount):
    return round(amount * 100)


def binned(bins, setting):
    """The reference's final balances, by the bin each falls in: [{won?: (chance, chance * balance)}] per bin."""
    edges = [hundredths(b.low) for b in bins] + [hundredths(bins[-1].high)]
    per_bin = [{} for _ in bins]
    for (balance, won), chance in profile_reference.final_balances(*setting).items():
        inside = [i for i in range(len(bins)) if edges[i] <= balance < edges[i + 1]]
        assert inside, f"the final balance {balance / 100} lies outside every bin"
        chance_sum, weighted = per_bin[inside[0]].get(won, (Fraction(0), Fraction(0)))
        per_bin[inside[0]][won] = (chance_sum + chance, weighted + chance * Fraction(balance, 100))
    return per_bin


@pytest.mark.parametrize("setting", profile_reference.SMALL_SETTINGS)
def test_each_bin_agrees_with_fractions(setting):
    bins = Vandrel_Odds.final_balances(*setting, MANY)
    assert len(bins) == BINS
    # one width, each bin starting where the one before it ends
    width = hundredths(bins[0].high) - hundredths(bins[0].low)
    assert width >= 1
    assert [hundredths(b.high) - hundredths(b.low) for b in bins] == [width] * BINS
    assert all(before.high == after.low for before, after in zip(bins, bins[1:]))
    expected = [sum((chance for chance, _ in parts.values()), Fraction(0)) for parts in binned(bins, setting)]
    assert sum(expected) == 1
    for ours, theirs in zip(bins, expected):
        assert abs(ours.chance - float(theirs)) <= 1e-12, (ours, float(theirs))
    assert math.fsum(b.chance for b in bins) == pytest.approx(1, abs=1e-12)


@pytest.mark.parametrize("setting", profile_reference.SMALL_SETTINGS)
def test_the_bins_agree_with_the_profile(setting):
    bins = Vandrel_Odds.final_balances(*setting, MANY)
    profile = Vandrel_Odds.session_profile(*setting, MANY)
    per_bin = binned(bins, setting)
    # A bin holds the goal's balances or the others, never both: the won bins are the goal's chance.
    assert all(len(parts) <= 1 for parts in per_bin)
    won = math.fsum(b.chance for b, parts in zip(bins, per_bin) if True in parts)
    assert won == pytest.approx(profile.chance, rel=1e-12, abs=1e-12)
    # The bins' mean, each bin's chance at the mean of the balances in it, is the expected final balance.
    mean = math.fsum(b.chance * float(weighted / chance) for b, parts in zip(bins, per_bin)
                     for chance, weighted in parts.values())
    assert mean - round(setting[1], 2) == pytest.approx(profile.expected_result, rel=1e-11, abs=1e-11)


def test_the_bins_are_named_tuples_in_currency_units():
    bins = Vandrel_Odds.final_balances(base_unit=2, initial_balance=100, goal=20, max_loss=100, max_states=50)
    assert type(bins) is tuple and all(type(b) is Vandrel_Odds.FinalBalance for b in bins)
    low, high, chance = bins[-1]
    assert (low, high, chance) == (bins[-1].low, bins[-1].high, bins[-1].chance)
    # From the loss floor at 0 up to 122, past the goal's 120 by the highest win: 40 bins of 3.05.
    assert (bins[0].low, bins[-1].high) == (0.0, 122.0)
    assert all(type(value) is float for b in bins for value in b)
    assert chance == Vandrel_Odds.session_profile(2, 100, 20, 100, 50).chance


# Refused as session_profile refuses the same arguments, with its message under this name.
@pytest.mark.parametrize(
    ("args", "kind"),
    [
        # bad base units
        ((0, 100, 50, 50, MANY), Vandrel_Odds.OutOfRange),
        ((-1, 100, 50, 50, MANY), Vandrel_Odds.OutOfRange),
        (("1", 100, 50, 50, MANY), TypeError),
        ((Fraction(1), 100, 50, 50, MANY), TypeError),
        ((float("nan"), 100, 50, 50, MANY), ValueError),
        ((True, 100, 50, 50, MANY), TypeError),
        # too many states: counted, and known before any work
        ((1, 100, 50, 50, 101), Vandrel_Odds.TooManyStates),
        ((2, 100, 1e12, 100, MANY), Vandrel_Odds.TooManyStates),
        ((0.033, 1000, 1e11, 500, MANY), Vandrel_Odds.TooManyStates),
        # out of range: each amount within the bound, the goal's balance past the kernel's
        ((1, 1.4e12, 1e12, 1.4e12, MANY), Vandrel_Odds.OutOfRange),
        ((1, 2e12, 50, 50, MANY), ValueError),
        # the other arguments
        ((1, 100, float("inf"), 50, MANY), ValueError),
        ((1, 100, 50, 50, 0), ValueError),
        ((1, 100, 50, 50, 10.0), TypeError),
        ((1, 100, 50, 50, 2**80), ValueError),
        ((1, 100, 50, 50), TypeError),
    ],
)
def test_refusals_are_the_profiles(args, kind):
    with pytest.raises(kind) as ours:
        Vandrel_Odds.final_balances(*args)
    with pytest.raises(kind) as theirs:
        Vandrel_Odds.session_profile(*args)
    assert type(ours.value) is type(theirs.value)
    assert str(ours.value) == str(theirs.value).replace("session_profile(", "final_balances(")
