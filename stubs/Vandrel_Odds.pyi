"""The exact chance that a simulated session of the Vandrel strategy reaches its goal.

Vandrel_Percentage estimates that chance from 10000 simulated sessions; this module computes it from the
chain of the session's states, in milliseconds for most settings, so that a host can show it beside the
estimate or in its place, and foresee how long an estimate will take (10000 times the expected rounds).
The amounts are used exactly as Vandrel_Simulator uses them (round(x, 2) on floats, Python's int and
float arithmetic). The solve releases the interpreter lock: other threads run meanwhile.

Memory: about 24 bytes for each stage-1 state and as much again for the windows the solve keeps (a
stage-1 state is at least one of the counted states), so a limit of 10**7 states holds the work under
about 500 MB.
"""

from typing import final

@final
class ExactChance(tuple[float, float, int]):
    """The answer of exact_chance(), a tuple with named fields."""

    @property
    def chance(self) -> float:
        """The chance of reaching the goal, from 0.0 to 1.0."""

    @property
    def expected_rounds(self) -> float:
        """The expected number of rounds of one session."""

    @property
    def states(self) -> int:
        """The reachable states in which a round is played, counted as (balance, stage) pairs, an int
        balance apart from the float of the same value."""

class TooManyStates(ValueError):
    """The setting has more reachable states than max_states allows."""

class OutOfRange(ValueError):
    """The setting is outside what the solver counts exactly in whole cents: a base unit above 0, every
    balance within about 1.1e10 and at most 22 stages. Vandrel_Percentage still estimates such settings."""

def exact_chance(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, max_states: int
) -> ExactChance:
    """The exact chance that one simulated session with these settings reaches its goal, its expected
    rounds and its number of states.

    The amounts are ints (of at most 2**53 in magnitude) or finite floats, as Vandrel_Simulator takes
    them; stop rule 2 also asks that the next total stake be at most the balance. Raises TooManyStates
    when more than max_states states would be needed (before taking memory for them), OutOfRange outside
    the solver's range, TypeError for other types and ValueError for other values.
    """
