"""Plays the strategy end to end on a simulated table: install, form data, analysis, one session.

Run through `make demo` (extra flags with DEMO_ARGS="..."). Everything it writes goes into a scratch
folder: the host's UI files with the install applied, the host's data folder with the form data, the
saved series and records, the outbox with the report, and the balance chart. It ends by checking the
simulated table's own balance against the session record's final balance, to the cent; the exit
status is 0 only when they agree.
"""

import argparse
import difflib
import json
import os
import random
import shutil
import sys
import time
from pathlib import Path

HOST_DIR = Path(__file__).resolve().parent
ROOT = HOST_DIR.parent
# The demo is the one program above tools/: it imports the shared helpers there, and nothing imports it.
sys.path.insert(0, str(HOST_DIR))
sys.path.insert(1, str(ROOT / "tools"))

import command_line  # noqa: E402
import exact_odds  # noqa: E402
import host_modules  # noqa: E402
import long_work  # noqa: E402
import Vandrel_Odds  # noqa: E402
from sim_clock import VirtualClock  # noqa: E402

# The simulated host's modules must be the ones Vandrel imports when it loads.
Rotamat, Live_Graph = host_modules.install(host_modules.SIMULATED)

UI_FILES = ("index.html", "scripts.js")
UI_SOURCE = HOST_DIR
# Lines of each insertion printed after the install; the installer's own tests check them all.
SHOWN_LINES = 3

CASINO = "Demo Casino"
TABLE = "Roulette 1"
CURRENCY = "EUR"
TO_ADDR = "player@example.invalid"
VERSION = "demo"



def in_cents(rule):
    """`rule`, and the table's own: it keeps money in cents, so a finer amount could never be placed in chips."""

    def check(text):
        value = rule(text)
        try:
            Rotamat.to_cents(value)
        except OverflowError:
            # A finite float whose hundredfold is not: no whole number of cents.
            raise argparse.ArgumentTypeError(f"{text!r} is too large to count in cents") from None
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} has more than two decimals") from None
        return value

    return check


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="host/demo.py",
        description="Install the strategy into a copy of the host's page and play one session on a simulated table.",
    )
    above_zero, at_least_zero = in_cents(command_line.above_zero), in_cents(command_line.at_least_zero)
    parser.add_argument("--base-unit", type=above_zero, help=f"{command_line.BASE_UNIT_HELP} (default: the optimal base unit)")
    parser.add_argument("--balance", type=above_zero, default=100, help=f"{command_line.BALANCE_HELP} (default: %(default)s)")
    parser.add_argument("--goal", type=at_least_zero, default=20, help=f"{command_line.GOAL_HELP} (default: %(default)s)")
    parser.add_argument("--max-loss", type=at_least_zero, default=100, help=f"{command_line.MAX_LOSS_HELP} (default: %(default)s)")
    parser.add_argument("--open-street", type=int, choices=range(1, 7), default=6, help="double street to leave open, saved in the form data (default: %(default)s)")
    parser.add_argument("--table-limit", type=above_zero, default=500, help="the table's limit for one double street (default: %(default)s)")
    parser.add_argument("--seed", type=int, default=7, help="seed of the table's wheel and of the estimates (default: %(default)s)")
    parser.add_argument("--real-time", action="store_true", help="play at the real pace instead of on a virtual clock")
    parser.add_argument("--no-live-stats", action="store_true", help="play without the statistics window")
    parser.add_argument("--max-seconds", type=command_line.positive_seconds, default=long_work.DEFAULT_BOUND, help=command_line.MAX_SECONDS_HELP)
    parser.add_argument("--quiet", action="store_true", help=command_line.QUIET_HELP)
    parser.add_argument("--scratch", type=Path, default=ROOT / "scratch" / "demo", help="folder for everything the demo writes (default: scratch/demo)")
    args = parser.parse_args(argv)
    if args.scratch.exists() and not args.scratch.is_dir():
        parser.error(f"argument --scratch: {str(args.scratch)!r} is a file, not a folder")
    if args.base_unit is not None:
        refusal = base_unit_refusal(args.base_unit, Rotamat.Rules(line_limit=args.table_limit))
        if refusal:
            # One line, as the session could not place a single bet: nothing is installed or written.
            parser.exit(2, f"{parser.prog}: error: argument --base-unit: {refusal}\n")
    return args


def shown_amount(value):
    """An amount as a user would write it: 1000000000 rather than 1000000000.0."""
    return str(int(value)) if isinstance(value, float) and value.is_integer() else str(value)


def base_unit_refusal(base_unit, rules):
    """Why the table could not take the first bet of this base unit, or None when it can."""
    # The first stake on each double street is the base unit itself; later ones are five times the last.
    if base_unit > rules.line_limit:
        return (
            f"a first stake of {shown_amount(base_unit)} on each double street is above the table's limit"
            f" of {shown_amount(rules.line_limit)} (see --table-limit)"
        )
    chips = Rotamat.ChipSearch([Rotamat.to_cents(chip) for chip in rules.chips])
    if chips.fewest(Rotamat.to_cents(base_unit)) is None:
        return f"the table's chips {list(rules.chips)} cannot make a base unit of {shown_amount(base_unit)}"
    return None


def shown_path(path):
    """`path` relative to the working folder when it lies inside it, as the user would type it."""
    path = Path(path).resolve()
    here = Path.cwd().resolve()
    return path.relative_to(here) if path.is_relative_to(here) else path


def heading(text):
    print(f"\n== {text} ==")


def prepare_scratch(scratch):
    """A fresh scratch folder; only what an earlier demo run put there is removed."""
    scratch.mkdir(parents=True, exist_ok=True)
    for name in ("ui", "appdata"):
        shutil.rmtree(scratch / name, ignore_errors=True)
    for name in ("balance_chart.png", "summary.json"):
        (scratch / name).unlink(missing_ok=True)
    ui = scratch / "ui"
    ui.mkdir()
    for name in UI_FILES:
        shutil.copyfile(UI_SOURCE / name, ui / name)
    return ui


def install(ui):
    """Imports the installer the way the packed host does, and shows what it added."""
    before = {name: (ui / name).read_text().splitlines() for name in UI_FILES}
    sys._MEIPASS = str(ui)
    import Menugraft  # noqa: F401  (the import is the install)

    for name in UI_FILES:
        after = (ui / name).read_text().splitlines()
        matcher = difflib.SequenceMatcher(a=before[name], b=after, autojunk=False)
        inserts = [(i1, j1, j2) for tag, i1, _, j1, j2 in matcher.get_opcodes() if tag == "insert"]
        others = [tag for tag, *_ in matcher.get_opcodes() if tag not in ("equal", "insert")]
        if not inserts:
            print(f"{name}: nothing added")
        for at, first, last in inserts:
            print(f"{name}: {last - first} line(s) added after line {at}")
            shown = [line.strip() for line in after[first:last] if line.strip()]
            for line in shown[:SHOWN_LINES]:
                print(f"    + {line}")
            if len(shown) > SHOWN_LINES:
                print(f"    + ... {len(shown) - SHOWN_LINES} more")
        if others:
            print(f"{name}: also changed in place ({', '.join(others)})")


def save_form(appdata, args):
    """Saves the host form's values the way the host does, the chosen double street among them."""
    folder = appdata / "Pallomar"
    folder.mkdir(parents=True, exist_ok=True)
    form = {
        "option_menu_casino": CASINO,
        "option_menu_table": TABLE,
        "option_menu_currency": CURRENCY,
        "option_menu_strategy": "Vandrel",
        "option_menu_DS_vandrel": str(args.open_street),
        # Empty when the player leaves the choice to the optimal base unit search.
        "base_unit": "" if args.base_unit is None else str(args.base_unit),
        "initial_balance": str(args.balance),
        "goal": str(args.goal),
        "max_loss": str(args.max_loss),
        "email": TO_ADDR,
    }
    path = folder / "form_data.txt"
    with open(path, "w") as file:
        json.dump(form, file)
    print(f"{path}: {json.dumps(form)}")
    return folder


def timed(call, *args):
    started = time.perf_counter()
    result = call(*args)
    return result, time.perf_counter() - started


def placements(table):
    """How the bets that reached the wheel were put on the table."""
    counts = {}
    for spin in table.history:
        if spin.staked:
            how = " + ".join(sorted(spin.placed_by))
            counts[how] = counts.get(how, 0) + 1
    return counts


def left_on_table(clock, table, real_time):
    """Chips still on the layout after the session. The session waits for its last bet's spin to be
    judged before it ends, so there are none unless the host stopped reporting results; in virtual
    time such a spin is played out here to show what became of it."""
    if not table.layout:
        return None
    staked = sum(table.layout.values())
    number = table.spin_number
    if real_time:
        print(f"Left on the table: {Rotamat.format_cents(staked)} on spin {number}, not yet settled")
        return {"spin": number, "staked": Rotamat.format_cents(staked)}
    while len(table.history) < number:
        clock.sleep(1)
        table.bet_time_closed()
    spin = table.history[number - 1]
    print(
        f"Left on the table: {Rotamat.format_cents(staked)} on spin {number}, the session's last bet;"
        f" after the session the number {spin.winner} returned {Rotamat.format_cents(spin.paid)},"
        f" table balance {Rotamat.format_cents(spin.balance)} {CURRENCY}"
    )
    return {"spin": number, "staked": Rotamat.format_cents(staked), "winner": spin.winner, "paid": Rotamat.format_cents(spin.paid)}


def search_rule_failure(base_unit, args):
    """Which of the search's tests `base_unit` fails first, or None when it passes them all: the three limits,
    then the live session's own refusal."""
    for limit, name in ((args.goal, "the goal"), (args.balance, "the balance"), (args.max_loss, "the maximum loss")):
        if not base_unit <= limit:
            return f"{shown_amount(base_unit)} is above {name} of {shown_amount(limit)}"
    if not base_unit > 0:
        return f"{shown_amount(base_unit)} is not above 0, which the live session refuses"
    return None


def exact_figures(base_unit, args, solve=Vandrel_Odds.exact_chance):
    """(the exact figures of `solve`, the exact chance's by default, None) from Vandrel_Odds, or (None, why they
    are not known)."""
    try:
        return solve(base_unit, args.balance, args.goal, args.max_loss, exact_odds.SOLVER_MAX_STATES), None
    except Vandrel_Odds.TooManyStates:
        return None, f"more than {exact_odds.SOLVER_MAX_STATES} reachable states (tools/exact_odds.py takes more with --max-states)"
    except Vandrel_Odds.OutOfRange:
        return None, "the setting is outside what the solver counts exactly in whole cents"


class Stopped(Exception):
    """Long work was skipped or stopped at the bound; the message says which and why."""


def run_bounded(what, call, args, foreseen, why_unforeseen):
    """call() if it is foreseen to end within --max-seconds (or cannot be foreseen), under that bound."""
    if foreseen is not None and foreseen > args.max_seconds:
        return None, f"{what} skipped: it would take {long_work.duration(foreseen)} here, past the bound of {args.max_seconds:g} s (--max-seconds)"
    try:
        return timed(lambda: long_work.bounded(call, args.max_seconds, what)), None
    except long_work.BoundReached:
        reason = "" if foreseen is not None else f"; its length could not be foreseen ({why_unforeseen})"
        raise Stopped(f"{what} stopped: not done after {args.max_seconds:g} s, the bound (--max-seconds){reason}") from None


def analysis(vandrel, args):
    """The search, the estimate and the exact figures; returns the base unit to play, its exact chance (or None),
    the figures for summary.json and the chart's final balance panel."""
    offered = list(Rotamat.get_base_units(CASINO, TABLE, CURRENCY))
    failures = [search_rule_failure(unit, args) for unit in offered]
    passing = [unit for unit, failure in zip(offered, failures) if failure is None]
    figures = {unit: exact_figures(unit, args) for unit in {*passing, *([] if args.base_unit is None else [args.base_unit])}}
    rate = long_work.round_seconds(vandrel, Vandrel_Odds)
    # Estimated time: 10000 sessions of the expected rounds each, at the measured time of a round.
    unknown = [why for unit in passing for odds, why in [figures[unit]] if odds is None]
    foreseen = None if unknown else sum(exact_odds.REPETITIONS * figures[u][0].expected_rounds * rate for u in passing)
    # The estimates draw from the shared generator; seeding it makes the whole run repeatable.
    random.seed(args.seed)
    searched, skipped = run_bounded(
        f"Vandrel_Optimal_Base_Unit ({exact_odds.REPETITIONS} sessions for each of {len(passing)} base units)",
        lambda: vandrel.Vandrel_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, args.balance, args.goal, args.max_loss),
        args, foreseen, unknown[0] if unknown else None,
    )
    best_unit = best_chance = None
    if skipped:
        print(skipped)
        # The exact chances pick the unit instead, the first of the best as the search would.
        best_unit = max(passing, key=lambda u: figures[u][0].chance) if passing else offered[0]
        if passing:
            print(f"Base unit {best_unit} by the exact chance instead: {100 * figures[best_unit][0].chance:.2f} %")
    else:
        (best_unit, best_chance), seconds = searched
        print(f"Vandrel_Optimal_Base_Unit -> base unit {best_unit} with {best_chance:.2f} % ({1000 * seconds:.1f} ms)")
        if not passing:
            print(
                "No offered base unit passes the search's rule (at most the goal, the balance and the maximum loss, and"
                " above 0): "
                + "; ".join(failures)
                + f". It estimated none and returned the first one, {best_unit}, with 0.00 %."
            )
        elif best_chance == 0.0:
            print(f"No base unit that passes reached the goal in any of its {exact_odds.REPETITIONS} sessions: the search returned the first one offered.")
    # An explicit base unit was checked against the table before the install; the search offers only
    # the table's own chips within its limit.
    base_unit = args.base_unit if args.base_unit is not None else best_unit
    odds, why = figures.get(base_unit) or exact_figures(base_unit, args)
    call = f"Vandrel_Percentage({base_unit}, {args.balance}, {args.goal}, {args.max_loss})"
    estimated, skipped = run_bounded(
        call,
        lambda: vandrel.Vandrel_Percentage(base_unit, args.balance, args.goal, args.max_loss),
        args, None if odds is None else exact_odds.REPETITIONS * odds.expected_rounds * rate, why,
    )
    chance = None
    if skipped:
        print(skipped)
    else:
        chance, seconds = estimated
        print(f"{call} -> {chance:.2f} % ({1000 * seconds:.1f} ms)")
        if base_unit == best_unit and best_chance is not None and passing and chance != best_chance:
            print(f"Both figures are for base unit {base_unit}; they differ by chance: each is its own sample of {exact_odds.REPETITIONS} sessions.")
    print_exact_chance(odds, why, chance)
    profile = None if odds is None else exact_odds.solver_profile(
        (base_unit, args.balance, args.goal, args.max_loss), exact_odds.SOLVER_MAX_STATES
    )
    if profile is not None:
        print_profile(profile)
    bins, why_not = (None, why) if odds is None else exact_figures(base_unit, args, Vandrel_Odds.final_balances)
    print_final_balances(bins, why_not)
    # The chart's second panel: the bins, or why they are not known.
    panel = f"Not computed: {why_not}" if bins is None else [tuple(b) for b in bins]
    return base_unit, odds, analysis_summary(chance, profile, bins), panel


def print_exact_chance(odds, why, estimate):
    """The exact chance of the simulated session, beside the estimate's 95% interval."""
    if estimate is None:
        beside = ""
    else:
        low, high = exact_odds.percentage_interval(estimate)
        beside = f"; the estimate's 95% interval is {low:.2f} to {high:.2f} %"
    if odds is None:
        print(f"Exact chance: not computed, {why}{beside}")
    else:
        print(f"Exact chance: {100 * odds.chance:.2f} % (expected rounds {odds.expected_rounds:.2f}){beside}")


def print_profile(profile):
    """What a session costs, beside its chance."""
    not_won = (
        f"a session not won loses {profile.expected_loss_when_not_won:.2f} on average"
        if profile.chance < 1
        else "every session reaches the goal"
    )
    print(
        f"Expected result per session: {profile.expected_result:+.2f} {CURRENCY} (stakes {profile.expected_staked:.2f},"
        f" of which the wheel keeps 1/37); {not_won}"
    )
    print(
        f"Sessions end: goal {100 * profile.chance:.2f} %, loss floor {100 * profile.chance_loss_floor:.2f} %, next stake"
        f" beyond the balance {100 * profile.chance_beyond_balance:.2f} %"
    )


def print_final_balances(bins, why):
    """Where the final balance's exact distribution lies, drawn on the chart's second panel."""
    if bins is None:
        print(f"Final balance: distribution not computed, {why}")
        return
    width = bins[0].high - bins[0].low
    print(
        f"Final balance: exact distribution in {len(bins)} bins of {width:.2f} {CURRENCY} from {bins[0].low:.2f} to"
        f" {bins[-1].high:.2f}, on the chart's second panel"
    )


def analysis_summary(estimate, profile, bins):
    """The analysis's figures for summary.json: the estimate with its interval, and the exact profile with the
    final balance's distribution as [low, high, chance] bins."""
    interval = None if estimate is None else list(exact_odds.percentage_interval(estimate))
    exact = None if profile is None else {
        field: getattr(profile, field)
        for field in ("chance", "chance_loss_floor", "chance_beyond_balance", "expected_rounds", "expected_staked",
                      "expected_result", "expected_loss_when_not_won", "states")
    }
    if exact is not None and bins is not None:
        exact["final_balances"] = [list(b) for b in bins]
    return {"estimate": estimate, "estimate_interval": interval, "exact": exact}


# The live line's chance runs the Python elimination of tools/exact_odds.py once for each state the session
# meets, at about 15 microseconds a state of the chain here: a chain of S states and E expected rounds
# costs about S * E of them, 3 s at this many.
LIVE_MAX_WORK = 200_000


class LiveChance:
    """The live line's note: the exact chance of the goal from the session's balance and stage, with the
    start's goal and loss floor; each state solved once."""

    def __init__(self, base_unit, args):
        self.base_unit = base_unit
        self.setting = (base_unit, args.balance, args.goal, args.max_loss)
        self.chances = {}

    @classmethod
    def when_cheap(cls, base_unit, args, odds):
        """(a note for this session, None), or (None, why not) where the chain is not known or too costly to
        solve at every state."""
        if odds is None:
            return None, "its chain is not known"
        work = odds.states * odds.expected_rounds
        if work > LIVE_MAX_WORK:
            return None, (
                f"{odds.states} states times {odds.expected_rounds:.2f} expected rounds is past the {LIVE_MAX_WORK}"
                " that the Python elimination solves cheaply"
            )
        return cls(base_unit, args), None

    def stage(self, next_stake):
        """The stage whose stake, round(5**counter * base_unit, 2), is `next_stake`; None if none is."""
        counter = 1
        while (stake := round(5**counter * self.base_unit, 2)) < next_stake:
            counter += 1
        return counter if stake == next_stake else None

    def __call__(self, spins, balances, next_stake):
        if next_stake == 0:
            # The first point is the start, at stage 1; the last has no next stake: the session has ended.
            if len(spins) > 1:
                return None
            stage = 1
        else:
            stage = self.stage(next_stake)
        if stage is None:
            return None
        balance = balances[-1]
        # An int balance and a float of equal value are apart in the chain, as the elimination keys them.
        key = (balance, stage, type(balance))
        if key not in self.chances:
            try:
                chance = exact_odds.exact_chance(*self.setting, max_states=LIVE_MAX_WORK, start=(balance, stage)).chance
            except exact_odds.TooManyStates:
                chance = None
            self.chances[key] = chance
        chance = self.chances[key]
        return None if chance is None else f"exact chance from here {100 * chance:.2f} %"


def stop_rule(args, base_unit, table, record):
    """Which stop rule ended the session, in words, from the spins it bet on and its final balance."""
    open_numbers = {0, *range(6 * args.open_street - 5, 6 * args.open_street + 1)}
    counter = 1
    for spin in table.history:
        if spin.staked:
            counter = counter + 1 if spin.winner in open_numbers else 1
    balance = record[6]
    if record[7] == "Won":
        return f"goal reached: the balance of {shown_amount(balance)} is at least {shown_amount(args.balance + args.goal)}"
    stake = round(5**counter * base_unit, 2)
    floor = args.balance - args.max_loss
    if balance < floor + stake:
        return f"the next stake of {shown_amount(stake)} would cross the loss floor of {shown_amount(floor)}"
    if stake > balance:
        return f"the next stake of {shown_amount(stake)} is more than the balance of {shown_amount(balance)}"
    per_street = 5 ** (counter - 1) * base_unit
    return f"the next stake per street, {shown_amount(per_street)}, is above the table limit of {shown_amount(args.table_limit)}"


def main(argv=None):
    try:
        return run(argv)
    except Stopped as stop:
        print(stop)
        return 1
    except KeyboardInterrupt:
        print("host/demo.py: interrupted", file=sys.stderr)
        return 130


def run(argv):
    args = parse_args(argv)
    # Every path the demo prints is then as short as the user would type it; the files are the same.
    scratch = shown_path(args.scratch)

    heading("Install into a copy of the host's page")
    ui = prepare_scratch(scratch)
    install(ui)

    clock = time if args.real_time else VirtualClock(time.time())
    appdata = scratch / "appdata"
    data_dir = appdata / "Pallomar"
    host = Rotamat.start(clock, data_dir)
    rules = Rotamat.Rules(line_limit=args.table_limit)
    table = host.open_table(CASINO, TABLE, CURRENCY, args.balance, seed=args.seed, rules=rules)
    chart_path = scratch / "balance_chart.png"

    heading("Form data")
    save_form(appdata, args)
    os.environ["APPDATA"] = str(appdata.resolve())

    import Vandrel

    if Vandrel.Rotamat is not Rotamat or Vandrel.Live_Graph is not Live_Graph:
        sys.exit("Vandrel was loaded with other host modules than the simulated ones")

    heading("Analysis")
    base_unit, odds, figures, final_balances = analysis(Vandrel, args)
    live_note, why_not = LiveChance.when_cheap(base_unit, args, odds)
    if why_not is not None and not args.no_live_stats:
        print(f"Live line: without the exact chance from each state, {why_not}")
    Live_Graph.configure(
        chart_path=chart_path,
        goal=args.goal,
        max_loss=args.max_loss,
        casino=CASINO,
        table=TABLE,
        currency=CURRENCY,
        live_note=live_note,
    )

    heading(f"Session at {CASINO}, {TABLE}, {'real' if args.real_time else 'virtual'} time")
    if not args.real_time:
        Vandrel.time = clock
    live_stats = not args.no_live_stats
    started = time.perf_counter()
    Vandrel.Vandrel_Strategy(
        CASINO, TABLE, CURRENCY, base_unit, args.balance, args.goal, args.max_loss, 0, TO_ADDR, VERSION, live_stats
    )
    seconds = time.perf_counter() - started

    heading("Outcome")
    record = host.saved_records[-1]
    spins, balances = host.saved_series[-2:]
    stopped_by = stop_rule(args, base_unit, table, record)
    # Written again after the window's own chart, with the stop rule on it.
    Live_Graph.write_chart(
        chart_path,
        spins,
        balances,
        title=Live_Graph.chart_title("Vandrel", CASINO, TABLE),
        initial_balance=args.balance,
        goal=args.goal,
        max_loss=args.max_loss,
        currency=CURRENCY,
        note=f"Stopped: {stopped_by}",
        final_balances=final_balances,
    )
    print(f"Outcome: {record[7]}, final balance {record[6]} {CURRENCY} after {spins[-1]} spins judged")
    print(f"Stopped: {stopped_by}")
    print(f"Duration: {record[8]} on the session's clock, {seconds:.2f} s of real time")
    print(f"Record: {record}")
    print(f"E-mail: {host.sent[-1]}")
    print(f"Chart: {chart_path}")
    used = placements(table)
    print(f"Table: {len(table.history)} spins, bets placed by {used}")
    for refusal in table.refusals:
        print(f"Table refused: {refusal}")

    table_cents = table.balance_cents
    record_cents = Rotamat.to_cents(record[6])
    # A stake still on the layout is debited on both sides but not yet judged: the balances would
    # agree while neither is final.
    unjudged_cents = sum(table.layout.values())
    agree = table_cents == record_cents and unjudged_cents == 0
    print(
        f"Cross-check: table balance {Rotamat.format_cents(table_cents)} {CURRENCY}, record balance {record[6]},"
        f" left on the table {Rotamat.format_cents(unjudged_cents)}: {'OK, equal to the cent' if agree else 'MISMATCH'}"
    )
    left = left_on_table(clock, table, args.real_time)
    summary = {
        "outcome": record[7],
        "stopped_by": stopped_by,
        "record": record,
        "table_balance": Rotamat.format_cents(table_cents),
        "cross_check": agree,
        "email": os.path.abspath(host.sent[-1]),
        "chart": os.path.abspath(chart_path),
        "placements": used,
        "spots": sorted({position for spin in table.history for position in spin.layout}),
        # As the cross-check line says it; what became of a stake left there, in virtual time, beside it.
        "left_on_table": Rotamat.format_cents(unjudged_cents),
        "left_on_table_after_session": left,
        "refusals": table.refusals,
        "analysis": figures,
        "expected_result": None if figures["exact"] is None else figures["exact"]["expected_result"],
    }
    (scratch / "summary.json").write_text(json.dumps(summary, indent=2) + "\n")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
