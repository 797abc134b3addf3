"""Simulated host operations: casino tables on seeded wheels, paced by the session's clock.

Stands in for the host's automation module where there is no casino page to drive. `start()` makes
the simulated host (clock, data folder, outbox, terminal notices); `SimHost.open_table()` opens a
table on it. Every table operation finds its table by the casino and table names it is given, so a
wrong name fails loudly instead of betting somewhere else.

One spin on the clock:
    open     bets may be placed; the three-argument can_I_bet answers truthy once
    closed   the ball is spinning; bet_time_closed answers truthy from here on
    result   the number can be read; the two-argument can_I_bet answers truthy once
The chips on the layout are settled when the result shows, paid 6 for 1 on a six-line that holds the
number, and the next spin's betting opens when the result phase is over.

Money is kept in whole cents, so the table's balance is exact and can be compared with the
strategy's own to the cent. A click that a real table would ignore (betting closed, no chip selected,
not enough balance, above the table's limit, nothing to repeat or double) is refused with a notice
and remembered in `SimTable.refusals`; an argument that no host would accept raises.
"""

import csv
import email.message
import email.utils
import functools
import json
import math
import os
import random
from dataclasses import dataclass

OPEN, CLOSED, RESULT = "open", "closed", "result"

# Six-line spot p (1 to 11) holds the rows p and p + 1 of the layout: the numbers 3p - 2 to 3p + 3.
SIX_LINE_SPOTS = range(1, 12)
SIX_LINE_RETURN = 6

# What max_bets answers, in this order; item 4 is the six-line limit the strategy relies on.
LIMIT_NAMES = ("straight", "split", "street", "corner", "six line", "column", "even chance")

# Labels of the report's values in the e-mail body, in the order send_email receives them.
REPORT_FIELDS = (
    "Casino",
    "Table",
    "To",
    "Result",
    "Currency",
    "Base unit",
    "Initial balance",
    "Final balance",
    "Goal",
    "Duration",
    "Strategy",
)

# Placement timing in tenths of a second, as the strategy paces its clicks: one chip on each
# covered spot costs a click per spot (0.1 s each), one press of the double control 0.2 s.
CLICK_TENTHS = 1
DOUBLE_TENTHS = 2


def six_line_numbers(position):
    return range(3 * position - 2, 3 * position + 4)


def to_cents(amount):
    """An amount as whole cents; amounts that are not whole cents raise, as no chip could make them."""
    if isinstance(amount, bool) or not isinstance(amount, (int, float)):
        raise TypeError(f"an amount must be a number, not {type(amount).__name__}")
    cents = round(amount * 100)
    if not math.isclose(amount * 100, cents, rel_tol=1e-9, abs_tol=1e-6):
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return cents


def format_cents(cents):
    sign = "-" if cents < 0 else ""
    return f"{sign}{abs(cents) // 100}.{abs(cents) % 100:02d}"


def _int_in(value, allowed, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    if value not in allowed:
        raise ValueError(f"{what} must be {allowed.start} to {allowed.stop - 1}, not {value}")
    return value


@dataclass(frozen=True)
class Rules:
    """A table's chips, limit and rhythm. Seconds of the rhythm are on the host's clock."""

    chips: tuple = (1, 2, 5, 25, 100, 500)
    line_limit: float = 500
    window: float = 15.0
    spinning: float = 4.0
    showing: float = 6.0
    # The strategy asks is_light without pausing except for its 7-second notice, so on a virtual
    # clock a light phase must end within those 7 seconds.
    light_for: float = 3.0


class ChipSearch:
    """The fewest chips for an amount, and the quickest way to place it, with work set by the chips.

    Amounts are cents, counted here in units of the chips' greatest common divisor. Fewest chips: a
    chip below the largest, `top`, is never needed top / gcd(chip, top) times, as that many make a
    multiple of `top` with fewer chips of `top`. So the smaller chips of an answer make at most
    `bound` units; the fewest chips for every amount up to `bound` are tabled once, and a larger
    amount takes the tabled answer of the largest amount up to `bound` in its class modulo `top`,
    filled up with chips of `top`. `steps` counts the work, for the tests that keep it bounded.
    """

    def __init__(self, chip_cents):
        self.unit = math.gcd(*chip_cents)
        self.values = sorted(cents // self.unit for cents in chip_cents)
        top = self.values[-1]
        self.bound = sum((top // math.gcd(value, top) - 1) * value for value in self.values[:-1])
        self.steps = 0

    def fewest(self, amount):
        """Chip cents -> count for the fewest chips making `amount` cents; None when none can."""
        if amount <= 0 or amount % self.unit:
            return None
        size = amount // self.unit
        rest = self._tabled(size)
        if rest is None:
            return None
        last = self._fewest_table[1]
        counts = {}
        if size > rest:
            counts[self.values[-1]] = (size - rest) // self.values[-1]
        while rest:
            chip = last[rest]
            counts[chip] = counts.get(chip, 0) + 1
            rest -= chip
        return {chip * self.unit: count for chip, count in counts.items()}

    def quickest_plan(self, amount, chip_cost, double_cost):
        """(cost, steps) of the cheapest way to `amount` cents, a step being a chip (its cents, at
        `chip_cost`) or a double (at `double_cost`); the chips must be able to make `amount`.

        A plan with D doubles adds its chips on D + 1 levels, a chip on level j counting 2**j times.
        Below the top level no chip appears twice, as one copy a level higher is worth both and
        takes one step less. So the cheapest plan for an amount m is either its fewest chips, or a
        set of distinct chips added after the double of (m - that set) / 2, planned the same way.
        The amounts met on one level lie within the sum of all chips of one another, so the work
        grows with the number of doubles, not with the amount.
        """
        subsets = self._distinct_sets
        # value -> (cost, the distinct set added after the double, or None for the fewest chips)
        best = {}

        def cheapest(value):
            if value not in best:
                rest = self._tabled(value)
                choice = None if rest is None else (chip_cost * self._count(value, rest), None)
                for total, chips in subsets:
                    self.steps += 1
                    if total < value and (value - total) % 2 == 0:
                        below = cheapest((value - total) // 2)
                        if below is not None:
                            cost = below[0] + double_cost + chip_cost * len(chips)
                            if choice is None or cost < choice[0]:
                                choice = (cost, (total, chips))
                best[value] = choice
            return best[value]

        size = amount // self.unit
        cheapest(size)
        added = []
        value = size
        while best[value][1] is not None:
            total, chips = best[value][1]
            added.append(chips)
            value = (value - total) // 2
        steps = [chip for chip, count in sorted(self.fewest(value * self.unit).items(), reverse=True) for _ in range(count)]
        for chips in reversed(added):
            steps.append("double")
            steps.extend(chip * self.unit for chip in chips)
        return best[size][0], steps

    def _tabled(self, size):
        """The amount up to `bound` whose fewest chips, with chips of `top`, make `size`; None if none."""
        top = self.values[-1]
        rest = size if size <= self.bound else self.bound - (self.bound - size) % top
        if rest < 0:
            return None
        return rest if self._fewest_table[0][rest] is not None else None

    def _count(self, size, rest):
        return self._fewest_table[0][rest] + (size - rest) // self.values[-1]

    # Both tables are made on first use: a table that is never asked for chips costs nothing.
    @functools.cached_property
    def _fewest_table(self):
        """(best, last) for every amount up to `bound`: the fewest chips making it, None when none
        can, and the last chip of that making."""
        best = [0] + [None] * self.bound
        last = [None] * (self.bound + 1)
        for value in range(1, self.bound + 1):
            for chip in self.values:
                self.steps += 1
                if chip > value:
                    break
                if best[value - chip] is not None and (best[value] is None or best[value - chip] + 1 < best[value]):
                    best[value], last[value] = best[value - chip] + 1, chip
        return best, last

    @functools.cached_property
    def _distinct_sets(self):
        """(sum, chips largest first) for the fewest distinct chips making each sum they can make."""
        fewest = {0: ()}
        for chip in reversed(self.values):
            for total, chips in list(fewest.items()):
                self.steps += 1
                candidate = chips + (chip,)
                if total + chip not in fewest or len(candidate) < len(fewest[total + chip]):
                    fewest[total + chip] = candidate
        return sorted(fewest.items())


@dataclass
class Spin:
    number: int
    winner: int
    layout: dict
    staked: int
    paid: int
    balance: int
    placed_by: frozenset


class SimTable:
    def __init__(self, host, casino, table, currency, balance, seed, rules):
        self.host = host
        self.casino = casino
        self.table = table
        self.currency = currency
        self.rules = rules
        self.chips = {to_cents(chip): chip for chip in rules.chips}
        self.line_limit = to_cents(rules.line_limit)
        self.balance_cents = to_cents(balance)
        self.wheel = random.Random(seed)
        self.opened_at = host.clock.time()
        self.spin_number = 1
        self.spin_start = self.opened_at
        self.settled = False
        self.bet_answered = False
        self.result_answered = False
        # The chips on the layout for the coming spin, in cents per six-line spot.
        self.layout = {}
        self.placed_by = set()
        self.last_bet = {}
        self.selected = None
        self.history = []
        self.refusals = []
        self.was_light = False
        self.chip_search = ChipSearch(list(self.chips))
        self._plans = {}

    # -- the rhythm ---------------------------------------------------------------------------

    def _sync(self):
        """Brings the table up to the clock: settles and starts spins; returns the current phase."""
        rules = self.rules
        cycle = rules.window + rules.spinning + rules.showing
        now = self.host.clock.time()
        while True:
            if not self.settled and now >= self.spin_start + rules.window + rules.spinning:
                self._settle()
            if now < self.spin_start + cycle:
                break
            self.spin_start += cycle
            self.spin_number += 1
            self.settled = self.bet_answered = self.result_answered = False
        offset = now - self.spin_start
        if offset < rules.window:
            return OPEN
        return CLOSED if offset < rules.window + rules.spinning else RESULT

    def _settle(self):
        # One draw per spin, bet or not, so the wheel's numbers depend only on the seed.
        winner = self.wheel.randint(0, 36)
        staked = sum(self.layout.values())
        paid = sum(
            SIX_LINE_RETURN * cents
            for position, cents in self.layout.items()
            if winner in six_line_numbers(position)
        )
        self.balance_cents += paid
        self.history.append(
            Spin(self.spin_number, winner, dict(self.layout), staked, paid, self.balance_cents, frozenset(self.placed_by))
        )
        if self.layout:
            self.last_bet = dict(self.layout)
        self.layout.clear()
        self.placed_by.clear()
        self.settled = True

    # -- answers ------------------------------------------------------------------------------

    def is_light(self):
        light = self.host.clock.time() < self.opened_at + self.rules.light_for
        if light and not self.was_light:
            self._notice("the table is still loading")
        elif not light and self.was_light:
            self._notice("the table is ready")
        self.was_light = light
        return light

    def mute(self):
        self._notice("sound muted")

    def can_I_bet(self, *open_street):
        if len(open_street) > 1:
            raise TypeError(f"can_I_bet takes 2 or 3 arguments ({2 + len(open_street)} given)")
        phase = self._sync()
        if open_street:
            _int_in(open_street[0], range(1, 7), "the open double street")
            if phase == OPEN and not self.bet_answered:
                self.bet_answered = True
                return True
            return False
        if phase == RESULT and not self.result_answered:
            self.result_answered = True
            return True
        return False

    def bet_time_closed(self):
        return self._sync() != OPEN

    def result_check(self, count):
        _int_in(count, range(1, 101), "the number of results to read")
        self._sync()
        if not self.history:
            raise RuntimeError(f"no spin has finished on {self.table} yet")
        if count == 1:
            return self.history[-1].winner
        return [spin.winner for spin in reversed(self.history[-count:])]

    def max_bets(self):
        # Inside limits shrink with the number of numbers covered, as on real layouts.
        line = self.rules.line_limit
        return (round(line / 5, 2), round(line / 2.5, 2), round(line / 1.6, 2), round(line / 1.25, 2), line, line * 2, line * 4)

    def get_base_units(self, currency):
        self._check_currency(currency)
        # Offered: the chips that leave room for three stages under the limit; on a table with a
        # low limit, every chip within it.
        chips = sorted(self.chips.items())
        roomy = [chip for cents, chip in chips if 25 * cents <= self.line_limit]
        return roomy or [chip for cents, chip in chips if cents <= self.line_limit]

    # -- chips on the layout ------------------------------------------------------------------

    def click_at_base_unit(self, currency, chip, balance, initial_balance, version):
        self._check_currency(currency)
        cents = to_cents(chip)
        if cents not in self.chips:
            raise ValueError(f"{self.table} has no chip of {chip!r}; its chips are {list(self.chips.values())}")
        self.selected = cents

    def click_on_six(self, position):
        _int_in(position, SIX_LINE_SPOTS, "a six-line position")
        if not self._can_place(f"a chip on six-line {position}"):
            return
        if self.selected is None:
            self._refuse(f"six-line {position} clicked with no chip selected")
            return
        if self._affordable({position: self.selected}, f"a chip of {format_cents(self.selected)} on six-line {position}"):
            self._place({position: self.selected}, "chips")

    def click_at_double(self, initial_balance, version):
        if not self._can_place("the double"):
            return
        if not self.layout:
            self._refuse("double pressed with no chips on the layout")
            return
        if self._affordable(dict(self.layout), "the double"):
            self._place(dict(self.layout), "doubles")

    def click_at_repeat(self, initial_balance, version):
        if not self._can_place("the repeat"):
            return
        if self.layout or not self.last_bet:
            self._refuse("repeat pressed with " + ("chips already on the layout" if self.layout else "no earlier bet"))
            return
        if self._affordable(self.last_bet, "the repeat"):
            self._place(self.last_bet, "repeat")

    def _can_place(self, what):
        if self._sync() != OPEN:
            self._refuse(f"{what} after betting closed on spin {self.spin_number}")
            return False
        return True

    def _affordable(self, chips, what):
        total = sum(chips.values())
        if total > self.balance_cents:
            self._refuse(f"{what}: {format_cents(total)} is more than the balance {format_cents(self.balance_cents)}")
            return False
        over = [p for p, cents in chips.items() if self.layout.get(p, 0) + cents > self.line_limit]
        if over:
            self._refuse(f"{what}: six-line {over[0]} would go above the limit {format_cents(self.line_limit)}")
            return False
        return True

    def _place(self, chips, how):
        for position, cents in chips.items():
            self.layout[position] = self.layout.get(position, 0) + cents
        self.balance_cents -= sum(chips.values())
        self.placed_by.add(how)

    # -- planning -----------------------------------------------------------------------------

    def find_best_combination(self, currency, amount, version):
        """The fewest chips that make `amount`: chip value -> count, largest chip first."""
        self._check_currency(currency)
        counts = self.chip_search.fewest(to_cents(amount))
        if counts is None:
            raise ValueError(f"{amount!r} cannot be made from the chips of {self.table}")
        return {self.chips[cents]: n for cents, n in sorted(counts.items(), reverse=True)}

    def optimize_bet_placement(self, currency, spots, total, version):
        """The quickest (bets, doubles) plan for `total` over `spots`, or "Old way" when doubling
        saves no time over placing the chip combination spot by spot."""
        self._check_currency(currency)
        _int_in(spots, range(1, 12), "the number of spots")
        total_cents = to_cents(total)
        if total_cents % spots:
            raise ValueError(f"{total!r} does not split into {spots} equal stakes")
        per_spot = total_cents // spots
        chips = self.chip_search.fewest(per_spot)
        if chips is None:
            return "Old way"
        plan = self._quickest_plan(per_spot, spots)
        if plan[0] >= spots * CLICK_TENTHS * sum(chips.values()):
            return "Old way"
        bets, doubles = [], []
        for step in plan[1]:
            if step == "double":
                doubles[-1] += 1
            else:
                bets.append(self.chips[step])
                doubles.append(0)
        return bets, doubles

    def _quickest_plan(self, amount, spots):
        """(time in tenths, steps) of the quickest way to `amount` cents on each of `spots` spots,
        a step being one chip on every spot or one press of the double. The chips can make every
        amount this is asked for: optimize_bet_placement asks only after the fewest chips were found."""
        if (amount, spots) not in self._plans:
            self._plans[(amount, spots)] = self.chip_search.quickest_plan(amount, spots * CLICK_TENTHS, DOUBLE_TENTHS)
        return self._plans[(amount, spots)]

    # -- helpers ------------------------------------------------------------------------------

    def _check_currency(self, currency):
        if currency != self.currency:
            raise ValueError(f"{self.table} plays in {self.currency!r}, not {currency!r}")

    def _notice(self, text):
        self.host.notice(f"{self.casino} / {self.table}: {text}")

    def _refuse(self, text):
        self.refusals.append(text)
        self._notice("refused " + text)


class SimHost:
    """The host's side: the clock, the data folder, the outbox and the terminal notices."""

    def __init__(self, clock, data_dir, outbox=None, out=print):
        self.clock = clock
        self.data_dir = os.fspath(data_dir)
        self.outbox = os.fspath(outbox) if outbox is not None else os.path.join(self.data_dir, "outbox")
        self.out = out
        self.tables = {}
        self.saved_series = []
        self.saved_records = []
        self.sent = []

    def open_table(self, casino, table, currency, balance, *, seed, rules=Rules()):
        sim = SimTable(self, casino, table, currency, balance, seed, rules)
        self.tables[(casino, table)] = sim
        return sim

    def table(self, casino, table):
        try:
            return self.tables[(casino, table)]
        except (KeyError, TypeError):
            raise LookupError(f"no simulated table {table!r} is open at {casino!r}") from None

    def notice(self, text):
        self.out(f"[host] {text}")

    def speak_message(self):
        self.notice('spoken: "The session is starting. Please do not touch the casino window."')

    def save_balance(self, values):
        if not isinstance(values, list):
            raise TypeError(f"save_balance expects a list, not {type(values).__name__}")
        os.makedirs(self.data_dir, exist_ok=True)
        with open(os.path.join(self.data_dir, "balance_history.jsonl"), "a", encoding="utf-8") as file:
            file.write(json.dumps(values) + "\n")
        self.saved_series.append(list(values))

    def save_data(self, record):
        if not isinstance(record, list) or len(record) != 9:
            raise ValueError(f"save_data expects the 9-item session record, not {record!r}")
        os.makedirs(self.data_dir, exist_ok=True)
        path = os.path.join(self.data_dir, "sessions.csv")
        new = not os.path.exists(path)
        with open(path, "a", encoding="utf-8", newline="") as file:
            writer = csv.writer(file)
            if new:
                writer.writerow(["date", "casino", "strategy", "base unit", "initial balance", "goal", "balance", "result", "time"])
            writer.writerow(record)
        self.saved_records.append(list(record))

    def send_email(self, *report, from_addr):
        """Writes the report as an e-mail message file into the outbox instead of sending it."""
        if len(report) != len(REPORT_FIELDS):
            raise TypeError(f"send_email takes {len(REPORT_FIELDS)} report values ({len(report)} given)")
        casino, table, to_addr, result = report[:4]
        strategy = report[-1]
        message = email.message.EmailMessage()
        message["From"] = from_addr
        message["To"] = to_addr
        message["Subject"] = f"{strategy} session at {casino}, {table}: {result}"
        message["Date"] = email.utils.formatdate(self.clock.time(), localtime=True)
        message["Message-ID"] = email.utils.make_msgid(domain="host.invalid")
        message.set_content("".join(f"{label}: {value}\n" for label, value in zip(REPORT_FIELDS, report)))
        os.makedirs(self.outbox, exist_ok=True)
        path = os.path.join(self.outbox, f"report-{len(os.listdir(self.outbox)) + 1:04d}.eml")
        # A new file each time, created exclusively: an existing report is never overwritten.
        with open(path, "xb") as file:
            file.write(message.as_bytes())
        self.sent.append(path)
        self.notice(f"report to {to_addr} written to {path}")


def format_time(seconds):
    _int_in(seconds, range(0, 10**9), "a duration in whole seconds")
    minutes, seconds = divmod(seconds, 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}"


# -- the module's operations, as the strategy calls them --------------------------------------

_host = None


def start(clock, data_dir, *, outbox=None, out=print):
    """Makes the simulated host that the operations below work on, replacing any earlier one."""
    global _host
    _host = SimHost(clock, data_dir, outbox, out)
    return _host


def _current():
    if _host is None:
        raise RuntimeError("no simulated host: call Rotamat.start() first")
    return _host


def _table(casino, table):
    return _current().table(casino, table)


def is_light(casino, table):
    return _table(casino, table).is_light()


def mute(casino, table):
    _table(casino, table).mute()


def speak_message():
    _current().speak_message()


def max_bets(casino, table):
    return _table(casino, table).max_bets()


def can_I_bet(casino, table, *open_street):
    return _table(casino, table).can_I_bet(*open_street)


def click_at_repeat(casino, table, initial_balance, version):
    _table(casino, table).click_at_repeat(initial_balance, version)


def optimize_bet_placement(casino, table, currency, spots, total, version):
    return _table(casino, table).optimize_bet_placement(currency, spots, total, version)


def find_best_combination(casino, table, currency, amount, version):
    return _table(casino, table).find_best_combination(currency, amount, version)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    _table(casino, table).click_at_base_unit(currency, chip, balance, initial_balance, version)


def click_on_six(casino, table, position):
    _table(casino, table).click_on_six(position)


def click_at_double(casino, table, initial_balance, version):
    _table(casino, table).click_at_double(initial_balance, version)


def bet_time_closed(casino, table):
    return _table(casino, table).bet_time_closed()


def result_check(casino, table, count):
    return _table(casino, table).result_check(count)


def get_base_units(casino, table, currency):
    return _table(casino, table).get_base_units(currency)


def save_balance(values):
    _current().save_balance(values)


def save_data(record):
    _current().save_data(record)


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy, *, from_addr):
    _current().send_email(
        casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy, from_addr=from_addr
    )
