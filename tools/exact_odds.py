"""Exact chance that one simulated session reaches its goal, and its expected number of rounds.

    python tools/exact_odds.py BASE_UNIT INITIAL_BALANCE GOAL MAX_LOSS [--exact] [--seed N] [--quiet]
                               [--max-states N] [--max-seconds S] [--no-estimate]

The command line takes the exact chance from Vandrel_Odds (the solver in C++, in milliseconds) and,
with --exact, from the elimination below in Fractions, as the check. It then runs the 10000-session
estimate beside it if that is foreseen to take at most --max-seconds, and under that bound in any case.

A simulated session is a Markov chain on (balance, counter): each round stakes
round(5**counter * base_unit, 2); with probability 30/37 it wins (counter back to 1, six fifths
of the stake credited) and with probability 7/37 it loses (counter + 1). The states reachable
from the start are found by an iterative search that applies the simulator's own Python
expressions (the same round(x, 2) steps, stop rules and zero-base-unit rule), so the chain is
the simulator's, to the last bit.

States are keyed by (balance, counter, type of balance):
- Two floats of equal value behave alike: they can differ only in the sign of zero, which no
  comparison sees and which round() and +/- carry only into zeros of equal value.
- An int and a float of equal value usually behave alike, but not always: past 2**53 the int
  arithmetic stays exact while the float's rounds. Keying by type keeps them apart. An int
  balance exists only before the first win (a win adds a float), so this costs at most one
  state per stage.

The chain has cycles (a loss then a win returns to the same balance), so the values are not a
simple recursion. They solve the linear system x = Q x + r over the live states, with r the
direct chance of ending "yes" (for the chance) or 1 (for the expected rounds). It is solved by
Gaussian elimination on the sparse rows, highest stage first and, within a stage, highest
balance first: a state of stage 2 or more is entered only by the loss before it, and a
stage-1 state, at its turn, mostly by the state one win below it, so each elimination touches
few rows; the starting state goes last, so its value needs no back-substitution and each row
is dropped as soon as it has been eliminated. The pivot 1 - Q[p, p] is formed as the sum of the
row's other exits (Grassmann, Taksar and Heyman), so in double precision nothing cancels and
the result is accurate to a few units in the last place; with Fractions the same steps are
exact. Every live state can end (enough losses in a row make the stake too large to risk), so
the system always has a unique solution.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.util
import math
import random
import sys
import types
from dataclasses import dataclass
from fractions import Fraction

import command_line
import host_modules
import long_work

try:
    import Vandrel_Odds
except ModuleNotFoundError as error:
    command_line.missing_environment(error)

WIN = 30
POCKETS = 37
REPETITIONS = 10000

# Each cap of the elimination here is about ten seconds of work on a current machine (the Fractions grow
# to thousands of digits); --max-states lifts it.
MAX_STATES = 200_000
MAX_EXACT_STATES = 4000
# The C++ solver's cap follows from its memory instead: well under 100 bytes a state, so about 1 GB at most.
SOLVER_MAX_STATES = 10_000_000

Z95 = 1.959963984540054

# States between two progress updates: often enough for a display, rare enough to cost nothing.
PROGRESS_STEP = 1024


class TooManyStates(ValueError):
    """The setting has more reachable states than the calculation was allowed to take on."""

    def __init__(self, limit):
        super().__init__(
            f"this setting has more than {limit} reachable states, too many for the exact "
            "calculation (raise the limit with --max-states to try anyway)"
        )
        self.limit = limit


class EndlessSession(ValueError):
    """A reachable state can never end, so the chance is undefined."""


@dataclass(frozen=True)
class Odds:
    """The exact chance of reaching the goal and the expected number of rounds of one session.

    `chance` and `expected_rounds` are floats, or Fractions when computed with exact=True;
    `states` is the number of reachable states in which a round is played.
    """

    chance: float | Fraction
    expected_rounds: float | Fraction
    states: int
    exact: bool

    @property
    def percentage(self) -> str:
        """The chance in percent to two decimals (half to even on the exact value), e.g. "81.08"."""
        return format(self.chance * 100, ".2f")


def exact_chance(base_unit, initial_balance, goal, max_loss, exact=False, max_states=None, progress=None, start=None) -> Odds:
    """Chance that one simulated session with these settings reaches its goal.

    The amounts are used as the simulator uses them (ints, floats or any numbers Python's
    round() and arithmetic accept). With exact=True the result holds Fractions. `start`, a
    (balance, stage) pair as the session holds them before its next stake, is where the chance
    is taken from instead of the start, with the goal and the loss floor still the start's. Raises
    TooManyStates when more than max_states states (default MAX_STATES, or MAX_EXACT_STATES
    with exact=True) would be needed. `progress(description, total)`, when given, makes a
    progress bar (a context manager with update(n)) for each of the two phases: the states
    found, then the states solved.
    """
    if progress is None:
        progress = command_line.progress(quiet=True)
    if max_states is None:
        max_states = MAX_EXACT_STATES if exact else MAX_STATES
    if exact:
        p_win, p_loss, zero, one = Fraction(WIN, POCKETS), Fraction(POCKETS - WIN, POCKETS), Fraction(0), Fraction(1)
    else:
        p_win, p_loss, zero, one = WIN / POCKETS, (POCKETS - WIN) / POCKETS, 0.0, 1.0

    # The simulator's start, in its order.
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    target = initial_balance + goal
    stakes = {}

    def stake(counter):
        if counter not in stakes:
            stakes[counter] = round(5**counter * base_unit, 2)
        return stakes[counter]

    def ends(balance, counter):
        # None while the simulator plays on, else its answer; the loop test short-circuits as there. The
        # stake is never more than the balance: a table gives no credit.
        if balance < target and balance >= (initial_balance - max_loss) + stake(counter) and stake(counter) <= balance:
            return False if base_unit == 0 else None
        return balance >= target

    if start is None:
        start = (balance, 1)
    outcome = ends(*start)
    if outcome is not None:
        return Odds(one if outcome else zero, zero, 0, exact)

    # Reachable live states, each with its row: {column: probability}, direct chance of "yes",
    # direct chance of ending at all, and the rounds term.
    index = {}
    states = []
    rows = []
    yes = []
    absorb = []

    def enter(state):
        key = (state[0], state[1], type(state[0]))
        i = index.get(key)
        if i is None:
            if len(states) == max_states:
                raise TooManyStates(max_states)
            i = index[key] = len(states)
            states.append(state)
        return i

    enter(start)
    expanded = 0
    with progress("states found", None) as bar:
        while expanded < len(states):
            balance, counter = states[expanded]
            bet_amount = stake(counter)
            balance = round(balance - bet_amount, 2)
            row, row_yes, row_absorb = {}, zero, zero
            for nxt, weight in (((round(balance + 6 * (bet_amount / 5), 2), 1), p_win), ((balance, counter + 1), p_loss)):
                outcome = ends(*nxt)
                if outcome is None:
                    j = enter(nxt)
                    row[j] = row.get(j, zero) + weight
                else:
                    row_absorb += weight
                    if outcome:
                        row_yes += weight
            rows.append(row)
            yes.append(row_yes)
            absorb.append(row_absorb)
            expanded += 1
            if expanded % PROGRESS_STEP == 0:
                bar.update(PROGRESS_STEP)
        bar.update(expanded % PROGRESS_STEP)

    n = len(states)
    rounds = [one] * n
    users = [set() for _ in range(n)]
    for i, row in enumerate(rows):
        for j in row:
            if j != i:
                users[j].add(i)

    order = sorted(range(1, n), key=lambda i: (states[i][1], states[i][0]), reverse=True)
    order.append(0)
    with progress("states solved", n) as bar:
        for done, p in enumerate(order, 1):
            row = rows[p]
            rows[p] = None
            row.pop(p, None)
            for j in row:
                users[j].discard(p)
            # 1 - Q[p, p], as the sum of the other exits: no cancellation.
            pivot = absorb[p] + sum(row.values(), zero)
            if pivot == 0:
                raise EndlessSession(f"the session can go on forever from balance {states[p][0]!r}, stage {states[p][1]}")
            if p == 0:
                bar.update(done % PROGRESS_STEP)
                return Odds(yes[0] / pivot, rounds[0] / pivot, n, exact)
            row = {j: a / pivot for j, a in row.items()}
            p_yes, p_absorb, p_rounds = yes[p] / pivot, absorb[p] / pivot, rounds[p] / pivot
            for r in users[p]:
                target_row = rows[r]
                a = target_row.pop(p)
                for j, v in row.items():
                    target_row[j] = target_row.get(j, zero) + a * v
                    if j != r:
                        users[j].add(r)
                yes[r] += a * p_yes
                absorb[r] += a * p_absorb
                rounds[r] += a * p_rounds
            users[p] = None
            if done % PROGRESS_STEP == 0:
                bar.update(PROGRESS_STEP)
        raise AssertionError("the starting state is eliminated last")


def wilson_interval(successes, trials, z=Z95):
    """Wilson score interval for a binomial proportion, as (low, high) fractions of 1."""
    p = successes / trials
    centre = p + z * z / (2 * trials)
    spread = z * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials))
    scale = 1 + z * z / trials
    return max(0.0, (centre - spread) / scale), min(1.0, (centre + spread) / scale)


def percentage_interval(percentage, trials=REPETITIONS, z=Z95):
    """The 95% interval, in percent, around an estimate that Vandrel_Percentage returned."""
    low, high = wilson_interval(round(percentage * trials / 100), trials, z)
    return 100 * low, 100 * high


def load_vandrel():
    """Import Vandrel for the estimate: (module, how its host modules were found) or (None, why not).

    Vandrel imports the host modules Rotamat and Live_Graph. When they are not importable, the
    simulated host in host/ is used if it is there, else two empty stand-ins (the estimate needs
    nothing from the host).
    """
    if "Vandrel" in sys.modules:
        return sys.modules["Vandrel"], "already imported"
    missing = [name for name in ("Rotamat", "Live_Graph") if importlib.util.find_spec(name) is None]
    how = "host modules importable"
    host = host_modules.SIMULATED
    if missing and all((host / f"{name}.py").is_file() for name in missing):
        host_modules.install(host, missing)
        how = "simulated host from host/"
    elif missing:
        for name in missing:
            stand_in = types.ModuleType(name, "Empty stand-in: the estimate calls no host operation.")
            if name == "Live_Graph":
                stand_in.LiveGraph = type("LiveGraph", (), {})
            sys.modules[name] = stand_in
        how = "empty stand-ins for " + " and ".join(missing)
    try:
        return importlib.import_module("Vandrel"), how
    except ImportError as error:
        return None, f"Vandrel is not importable ({error})"


def solver_chance(setting, max_states):
    """The exact chance from Vandrel_Odds as Odds; outside the solver's range, from the elimination here."""
    try:
        found = Vandrel_Odds.exact_chance(*setting, max_states)
    except Vandrel_Odds.TooManyStates:
        raise TooManyStates(max_states) from None
    except Vandrel_Odds.OutOfRange:
        return exact_chance(*setting, max_states=min(max_states, MAX_STATES))
    return Odds(found.chance, found.expected_rounds, found.states, False)


def solver_profile(setting, max_states):
    """The session's whole profile from Vandrel_Odds, or None where the solver does not take the setting."""
    try:
        return Vandrel_Odds.session_profile(*setting, max_states)
    except (Vandrel_Odds.TooManyStates, Vandrel_Odds.OutOfRange):
        return None


def profile_lines(profile):
    """What a session costs, beside its chance: its endings, its stakes and its expected result."""
    return [
        f"chance of each ending: goal {100 * profile.chance:.2f}%, loss floor {100 * profile.chance_loss_floor:.2f}%,"
        f" next stake beyond the balance {100 * profile.chance_beyond_balance:.2f}%",
        f"expected stakes per session: {profile.expected_staked:.2f}",
        f"expected result per session: {profile.expected_result:+.2f} (final minus initial balance)",
        f"mean loss of a session not won: {profile.expected_loss_when_not_won:.2f}",
    ]


def main(argv=None):
    try:
        return run(argv)
    except KeyboardInterrupt:
        print("exact_odds.py: interrupted", file=sys.stderr)
        return 130


def run(argv):
    parser = argparse.ArgumentParser(
        prog="exact_odds.py",
        description="Exact chance that one simulated session reaches its goal, beside the 10000-session estimate.",
    )
    parser.add_argument("base_unit", type=command_line.above_zero, metavar="BASE_UNIT", help=command_line.BASE_UNIT_HELP)
    parser.add_argument("initial_balance", type=command_line.above_zero, metavar="INITIAL_BALANCE", help=command_line.BALANCE_HELP)
    parser.add_argument("goal", type=command_line.at_least_zero, metavar="GOAL", help=command_line.GOAL_HELP)
    parser.add_argument("max_loss", type=command_line.at_least_zero, metavar="MAX_LOSS", help=command_line.MAX_LOSS_HELP)
    parser.add_argument("--exact", action="store_true", help="exact rationals (small settings only)")
    parser.add_argument(
        "--max-states",
        type=command_line.positive_integer,
        help="state limit, a positive integer (default %d, or %d with --exact)" % (SOLVER_MAX_STATES, MAX_EXACT_STATES),
    )
    parser.add_argument("--seed", type=int, help="seed random before the estimate")
    parser.add_argument("--no-estimate", action="store_true", help="skip the 10000-session estimate")
    parser.add_argument("--max-seconds", type=command_line.positive_seconds, default=long_work.DEFAULT_BOUND, help=command_line.MAX_SECONDS_HELP)
    parser.add_argument("--quiet", action="store_true", help=command_line.QUIET_HELP)
    args = parser.parse_args(argv)
    setting = (args.base_unit, args.initial_balance, args.goal, args.max_loss)

    try:
        if args.exact:
            odds = exact_chance(*setting, exact=True, max_states=args.max_states, progress=command_line.progress(args.quiet))
        else:
            odds = solver_chance(setting, args.max_states or SOLVER_MAX_STATES)
    except (TooManyStates, EndlessSession) as error:
        print(f"exact_odds.py: {error}", file=sys.stderr)
        if args.no_estimate:
            return 1
        odds = None
    if odds is not None:
        print(f"reachable states: {odds.states}")
        print(f"exact chance of reaching the goal: {odds.percentage}%")
        print(f"expected rounds per session: {format(odds.expected_rounds, '.2f')}")
        if args.exact:
            print(f"chance as a fraction: {odds.chance}")
            print(f"expected rounds as a fraction: {odds.expected_rounds}")
        profile = solver_profile(setting, args.max_states or SOLVER_MAX_STATES)
        for line in [] if profile is None else profile_lines(profile):
            print(line)

    if args.no_estimate:
        return 0
    vandrel, how = load_vandrel()
    if vandrel is None:
        print(f"no estimate: {how}")
        return 0
    if odds is not None:
        foreseen = REPETITIONS * float(odds.expected_rounds) * long_work.round_seconds(vandrel, Vandrel_Odds)
        if foreseen > args.max_seconds:
            print(
                f"estimate skipped: {REPETITIONS} sessions of {float(odds.expected_rounds):.2f} expected rounds each would"
                f" take {long_work.duration(foreseen)} here, past the bound of {args.max_seconds:g} s (--max-seconds)"
            )
            return 0
    if args.seed is not None:
        random.seed(args.seed)
    try:
        estimate = long_work.bounded(lambda: vandrel.Vandrel_Percentage(*setting), args.max_seconds, "estimate")
    except long_work.BoundReached:
        print(
            f"estimate stopped: not done after {args.max_seconds:g} s, the bound (--max-seconds);"
            " the exact chance could not foresee its length"
            if odds is None
            else f"estimate stopped: not done after {args.max_seconds:g} s, the bound (--max-seconds)"
        )
        return 1
    low, high = percentage_interval(estimate)
    seeded = "" if args.seed is None else f", seed {args.seed}"
    print(f"estimate from {REPETITIONS} sessions ({how}{seeded}): {estimate:.2f}% (95% interval {low:.2f}% to {high:.2f}%)")
    return 0 if odds is not None else 1


if __name__ == "__main__":
    sys.exit(main())
