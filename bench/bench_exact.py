"""The exact chance in C++ (Vandrel_Odds) against the Python elimination of tools/exact_odds.py and its
rational mode, on the same settings. The answers agree when the chance and the expected rounds are within
1e-12 of the reference's (relative) and the counts of states are equal."""

import sys
from pathlib import Path

import Vandrel_Odds

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import exact_odds  # noqa: E402

# The Python elimination of the largest case takes 15 to 20 s: each side runs once (after a warm-up).
REPEATS = 1
TOLERANCE = 1e-12
MAX_STATES = 10**7
TARGET = 100
# The general elimination's work grows with the states times the reach of the longest run of losses, the
# Python elimination's with about the same: the two stay closer.
GENERAL_TARGET = 20

# (setting, reference): "elimination" in doubles, or "fractions" for the rational mode.
CASES = [
    # 335,331 states, the ladder
    ((0.01, 1000, 100, 500), "elimination"),
    # a chain that is no ladder (stakes of whole hundredths not five times each other): the general elimination
    ((0.033, 100, 10, 50), "elimination"),
    ((1, 1000, 100, 500), "elimination"),
    ((0.5, 200, 20, 100), "fractions"),
    ((1, 100, 50, 50), "fractions"),
]


class Figures:
    """Chance, expected rounds and states; equal to another's within `tolerance`."""

    tolerance = TOLERANCE

    def __init__(self, chance, rounds, states):
        self.chance, self.rounds, self.states = float(chance), float(rounds), states

    def __eq__(self, other):
        def near(a, b):
            return abs(a - b) <= self.tolerance * abs(b)

        return self.states == other.states and near(self.chance, other.chance) and near(self.rounds, other.rounds)

    def __repr__(self):
        return f"({self.chance!r}, {self.rounds!r}, {self.states})"


def label(case):
    setting, reference = case
    return f"exact chance {setting} against the Python {'rational mode' if reference == 'fractions' else 'elimination'}"


def target(case):
    return GENERAL_TARGET if case[0] == (0.033, 100, 10, 50) else TARGET


def run_extension(case):
    return Figures(*Vandrel_Odds.exact_chance(*case[0], MAX_STATES)), None


def run_reference(case):
    setting, reference = case
    odds = exact_odds.exact_chance(*setting, exact=reference == "fractions", max_states=MAX_STATES)
    return Figures(odds.chance, odds.expected_rounds, odds.states), None


def kernel_amounts(case):
    return None
