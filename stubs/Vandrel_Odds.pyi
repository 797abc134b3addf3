"""The exact chance that a simulated session of the Vandrel strategy reaches its goal, its whole profile, and
the distribution of its final balance.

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
from collections.abc import Iterable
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

@final
class SessionProfile(tuple[float, float, float, float, float, float, float, int]):
    """The answer of session_profile(), a tuple with named fields: how one session ends and what it costs.

    A session ends one of three ways, whose chances add up to 1: the goal, the loss floor (the next stake
    would take the balance below initial_balance - max_loss) or a next stake beyond the balance.
    """

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: Final = (
        "chance",
        "chance_loss_floor",
        "chance_beyond_balance",
        "expected_rounds",
        "expected_staked",
        "expected_result",
        "expected_loss_when_not_won",
        "states",
    )

    @property
    def chance(self) -> float:
        """The chance of reaching the goal, from 0.0 to 1.0."""

    @property
    def chance_loss_floor(self) -> float:
        """The chance that the session ends at its loss floor."""

    @property
    def chance_beyond_balance(self) -> float:
        """The chance that it ends because the next stake is beyond the balance (with a floor below zero)."""

    @property
    def expected_rounds(self) -> float:
        """The expected number of rounds of one session."""

    @property
    def expected_staked(self) -> float:
        """The expected sum of a session's stakes."""

    @property
    def expected_result(self) -> float:
        """The expected final minus initial balance. Each round loses 1/37 of its stake on average, so with
        payouts in whole cents it is -expected_staked / 37 (Wald's identity)."""

    @property
    def expected_loss_when_not_won(self) -> float:
        """The expected initial minus final balance of a session that does not reach the goal (0.0 when
        every session reaches it)."""

    @property
    def states(self) -> int:
        """The reachable states in which a round is played, as exact_chance counts them."""

    if sys.version_info >= (3, 13):
        def __replace__(self, **changes: Any) -> SessionProfile: ...

@final
class FinalBalance(tuple[float, float, float]):
    """One bin of final_balances(), a tuple with named fields: the chance that a session ends at a balance
    from low (inclusive) to high (exclusive)."""

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: Final = ("low", "high", "chance")

    @property
    def low(self) -> float:
        """The bin's lowest balance, in currency units."""

    @property
    def high(self) -> float:
        """The balance where the next bin starts, in currency units."""

    @property
    def chance(self) -> float:
        """The chance that a session ends at a balance in the bin."""

    if sys.version_info >= (3, 13):
        def __replace__(self, **changes: Any) -> FinalBalance: ...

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

def session_profile(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, max_states: int
) -> SessionProfile:
    """The whole exact profile of one simulated session with these settings, with the arguments, the
    refusals and the interrupts of exact_chance(). It is solved by the general elimination whatever the
    stakes, so a chain of many states takes longer than exact_chance() (about a second at 300,000)."""

def final_balances(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, max_states: int
) -> tuple[FinalBalance, ...]:
    """The exact distribution of one simulated session's final balance, in 40 bins of equal width from
    the lowest balance a session can end at (the loss floor, or 0) up to the highest a win below the goal
    can reach; their chances add up to 1. The arguments, the refusals, the interrupts and the solve are
    session_profile()'s. A session that plays no round ends in the first bin, one cent wide, at its initial
    balance."""

def best_base_unit(
    candidates: Iterable[Any], initial_balance: float, goal: float, max_loss: float, max_states: int
) -> tuple[Any, SessionProfile] | None:
    """The candidate with the highest exact chance, and its profile; ties go to the first. A candidate
    qualifies as in Vandrel_Optimal_Base_Unit: at most the goal, the balance and the maximum loss, and a
    unit the live session plays (above 0, finite, below the bound). None when no candidate qualifies. A
    qualifying candidate must be an int or a float; TooManyStates or OutOfRange for one ends the search.
    """
