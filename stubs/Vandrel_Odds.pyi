"""The exact chance that a simulated session of the Vandrel strategy reaches its goal.

Vandrel_Percentage estimates that chance from 10000 simulated sessions; this module computes it from the
chain of the session's states, in milliseconds for most settings, so that a host can show it beside the
estimate or in its place, and foresee how long an estimate will take (10000 times the expected rounds).
The amounts are used exactly as Vandrel_Simulator uses them (round(x, 2) on floats, Python's int and
float arithmetic). The solve releases the interpreter lock: other threads run meanwhile; once a switch
interval (sys.getswitchinterval()) has passed it takes the lock back for a moment, so that a signal's
handler runs (Ctrl-C raises KeyboardInterrupt out of a long solve).

Memory: at most about 54 bytes for each stage-1 state (a balance at stage 1), or about 64 and 16 for each
further entry of a row where the stakes are not whole cents five times each other. A stage-1 state is at
least one of the counted states, so a max_states of 10**7 holds a solve to about 1 GB.
"""

import sys
from typing import Any, ClassVar, Final, final

@final
class ExactChance(tuple[float, float, int]):
    """The answer of exact_chance(), a tuple with named fields."""

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: Final = ("chance", "expected_rounds", "states")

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

    if sys.version_info >= (3, 13):
        # Struct sequences support copy.replace() from 3.13 on.
        def __replace__(self, **changes: Any) -> ExactChance: ...

class TooManyStates(ValueError):
    """The setting has more reachable states than max_states allows."""

class OutOfRange(ValueError):
    """The setting is outside what the solver counts exactly in whole cents: a base unit above 0, every
    balance within the bound the message names, and at most 22 stages. Vandrel_Percentage still estimates
    such settings, slowly."""

def exact_chance(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, max_states: int
) -> ExactChance:
    """The exact chance that one simulated session with these settings reaches its goal, its expected
    rounds and its number of states.

    The amounts are ints or finite floats below 1407374883553.28 (2**47 hundredths) in magnitude, as
    Vandrel_Simulator takes them; stop rule 2 also asks that the next total stake be at most the balance.
    max_states is at most 2**48 // 24 (more states than any machine's memory could hold). Raises
    TooManyStates when more than max_states states would be needed, known from the amounts and stakes
    before any work for most settings (always for whole-cent stakes five times each other), OutOfRange
    outside the solver's range, TypeError for other types and ValueError for other values.
    """
