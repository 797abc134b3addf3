"""The demo's simulated host: the table's rhythm, chips, plans and settlement, its files, the window."""

import csv
import email
import email.policy
import heapq
import importlib.util
import json
import math
import random
import sys
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parent.parent / "host"


def load(name, filename):
    # Loaded under names of their own: the rest of the suite has the recording fakes installed as
    # Rotamat and Live_Graph.
    spec = importlib.util.spec_from_file_location(name, HOST / filename)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


sim = load("sim_rotamat", "Rotamat.py")
graphs = load("sim_live_graph", "Live_Graph.py")
clocks = load("sim_clock_under_test", "sim_clock.py")

C, T, CUR = "Casino", "Table 7", "EUR"
RULES = sim.Rules(chips=(1, 2, 5, 25, 100, 500), line_limit=500, window=15, spinning=4, showing=6, light_for=3)
CYCLE = RULES.window + RULES.spinning + RULES.showing


class ScriptedWheel:
    """Stands in for the table's random.Random: answers the given numbers in turn."""

    def __init__(self, numbers):
        self.numbers = list(numbers)

    def randint(self, low, high):
        assert (low, high) == (0, 36)
        return self.numbers.pop(0)


@pytest.fixture
def clock():
    return clocks.VirtualClock(1000.0)


@pytest.fixture
def notices():
    return []


@pytest.fixture
def host(clock, tmp_path, notices):
    return sim.start(clock, tmp_path / "Pallomar", out=notices.append)


@pytest.fixture
def table(host):
    return host.open_table(C, T, CUR, 10_000, seed=5, rules=RULES)


def place(per_spot, streets=(1, 2, 3, 4, 5)):
    """Places per_spot on each double street the way the strategy does: plan, else chip combination."""
    plan = sim.optimize_bet_placement(C, T, CUR, len(streets), round(per_spot * len(streets), 2), "v")
    if plan == "Old way":
        for chip, count in sim.find_best_combination(C, T, CUR, per_spot, "v").items():
            sim.click_at_base_unit(C, T, CUR, chip, 0, 0, "v")
            for street in streets:
                for _ in range(count):
                    sim.click_on_six(C, T, 2 * street - 1)
        return "chips"
    bets, doubles = plan
    for bet, double in zip(bets, doubles):
        if bet != 0:
            sim.click_at_base_unit(C, T, CUR, bet, 0, 0, "v")
            for street in streets:
                sim.click_on_six(C, T, 2 * street - 1)
        for _ in range(double):
            sim.click_at_double(C, T, 0, "v")
    return "doubles"


def to_result(clock, table):
    """Moves the clock into the current spin's result phase."""
    sim.bet_time_closed(C, T)
    clock.sleep(table.spin_start + RULES.window + RULES.spinning + 0.5 - clock.time())


def to_next_window(clock, table):
    sim.bet_time_closed(C, T)
    clock.sleep(table.spin_start + CYCLE + 0.5 - clock.time())
    sim.bet_time_closed(C, T)


# -- rhythm ------------------------------------------------------------------------------------


def test_rhythm_answers_once_per_window_and_once_per_spin(clock, table):
    seen = {"bet": [], "closed": [], "result": []}
    for tick in range(int(3 * CYCLE / 0.5)):
        offset = tick * 0.5
        if sim.can_I_bet(C, T, 3):
            seen["bet"].append(offset)
        if sim.bet_time_closed(C, T):
            seen["closed"].append(offset)
        if sim.can_I_bet(C, T):
            seen["result"].append(offset)
        clock.sleep(0.5)
    starts = [k * CYCLE for k in range(3)]
    assert seen["bet"] == starts
    assert seen["result"] == [s + RULES.window + RULES.spinning for s in starts]
    closed = [s + RULES.window + h * 0.5 for s in starts for h in range(int((RULES.spinning + RULES.showing) / 0.5))]
    assert seen["closed"] == closed


def test_asking_late_in_the_window_still_answers_once(clock, table):
    clock.sleep(RULES.window - 0.1)
    assert sim.can_I_bet(C, T, 1)
    assert not sim.can_I_bet(C, T, 1)
    clock.sleep(0.2)
    assert not sim.can_I_bet(C, T, 1)
    clock.sleep(CYCLE - 0.2)
    assert sim.can_I_bet(C, T, 1), "the next window answers afresh"


def test_result_reads_the_settled_number_and_spins_without_bets_still_draw(clock, host):
    table = host.open_table(C, T, CUR, 100, seed=11, rules=RULES)
    expected = random.Random(11)
    with pytest.raises(RuntimeError, match="no spin has finished"):
        sim.result_check(C, T, 1)
    for _ in range(4):
        to_result(clock, table)
        assert sim.result_check(C, T, 1) == expected.randint(0, 36)
        to_next_window(clock, table)
    assert sim.result_check(C, T, 3) == [s.winner for s in reversed(table.history[-3:])]


def test_wheel_leaves_the_shared_generator_alone(clock, table):
    state = random.getstate()
    for _ in range(5):
        to_next_window(clock, table)
        sim.can_I_bet(C, T)
    assert len(table.history) == 5
    assert random.getstate() == state


def test_is_light_until_the_table_has_loaded(clock, table, notices):
    assert sim.is_light(C, T)
    clock.sleep(RULES.light_for - 0.5)
    assert sim.is_light(C, T)
    clock.sleep(1)
    assert not sim.is_light(C, T)
    assert len(notices) == 2, "one notice when loading starts, one when it is over"


# -- settlement --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("position", "winner", "paid"),
    [
        (1, 1, 6),
        (1, 6, 6),
        (1, 7, 0),
        (1, 0, 0),
        (2, 4, 6),  # six-lines overlap: spot 2 holds 4 to 9
        (2, 10, 0),
        (11, 36, 6),
        (11, 30, 0),
        (9, 25, 6),
    ],
)
def test_a_six_line_pays_six_for_one(clock, table, position, winner, paid):
    table.wheel = ScriptedWheel([winner])
    sim.click_at_base_unit(C, T, CUR, 1, 1000, 1000, "v")
    sim.click_on_six(C, T, position)
    to_result(clock, table)
    assert sim.bet_time_closed(C, T) and sim.can_I_bet(C, T)
    assert sim.result_check(C, T, 1) == winner
    assert table.balance_cents == 1_000_000 - 100 + paid * 100
    assert table.layout == {}


@pytest.mark.parametrize("per_spot", [1, 2, 3, 4, 10, 25, 50, 125, 250, 0.5 * 2])
@pytest.mark.parametrize(("winner", "won"), [(31, False), (0, False), (13, True)])
def test_every_placement_path_settles_as_the_strategy_books_it(clock, table, per_spot, winner, won):
    table.wheel = ScriptedWheel([winner])
    place(per_spot)
    assert table.layout == {p: round(per_spot * 100) for p in (1, 3, 5, 7, 9)}
    # The strategy's books: debit 5 per-spot stakes, on a win credit 6 times one of them.
    balance = round(10_000 - round(5 * per_spot, 2), 2)
    to_result(clock, table)
    sim.can_I_bet(C, T)
    if won:
        balance = round(balance + 6 * (round(5 * per_spot, 2) / 5), 2)
    assert table.balance_cents == sim.to_cents(balance)
    assert table.refusals == []


def test_both_placement_ways_are_used(table):
    assert place(25) == "chips"
    assert place(50) == "doubles"


def test_repeat_places_the_last_settled_bet_again(clock, table):
    table.wheel = ScriptedWheel([1, 2])
    place(2)
    to_next_window(clock, table)
    before = table.balance_cents
    sim.click_at_repeat(C, T, 1000, "v")
    assert table.layout == {p: 200 for p in (1, 3, 5, 7, 9)}
    assert table.balance_cents == before - 1000
    sim.click_at_repeat(C, T, 1000, "v")
    assert table.layout == {p: 200 for p in (1, 3, 5, 7, 9)}, "a second repeat in one window is refused"
    assert table.refusals == ["repeat pressed with chips already on the layout"]


# -- what a real table ignores -----------------------------------------------------------------


def select(chip):
    sim.click_at_base_unit(C, T, CUR, chip, 0, 0, "v")


def six(position=1):
    sim.click_on_six(C, T, position)


def double():
    sim.click_at_double(C, T, 0, "v")


@pytest.mark.parametrize(
    ("setup", "click", "refusal"),
    [
        (lambda clock, table: (select(5), six(), clock.sleep(RULES.window)), six, "after betting closed"),
        (lambda clock, table: None, six, "no chip selected"),
        (lambda clock, table: (select(500), six(), select(1)), six, "above the limit"),
        (lambda clock, table: (select(500), six(3)), double, "above the limit"),
        (lambda clock, table: (setattr(table, "balance_cents", 600), select(5), six()), double, "more than the balance"),
        (lambda clock, table: None, double, "no chips on the layout"),
        (lambda clock, table: None, lambda: sim.click_at_repeat(C, T, 0, "v"), "no earlier bet"),
    ],
    ids=["closed", "no-chip", "limit", "double-limit", "balance", "double-empty", "repeat-empty"],
)
def test_refused_clicks_leave_money_and_layout_alone(clock, table, notices, setup, click, refusal):
    setup(clock, table)
    before = dict(table.layout), table.balance_cents
    click()
    assert (dict(table.layout), table.balance_cents) == before
    assert len(table.refusals) == 1 and refusal in table.refusals[0]
    assert any(refusal in line for line in notices)


# -- arguments no host would accept ------------------------------------------------------------


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: sim.can_I_bet(C, "Table 8", 1), LookupError, "no simulated table 'Table 8'"),
        (lambda: sim.max_bets("Other", T), LookupError, "is open at 'Other'"),
        (lambda: sim.can_I_bet(C, T, 7), ValueError, "the open double street must be 1 to 6"),
        (lambda: sim.can_I_bet(C, T, "3"), TypeError, "must be an integer"),
        (lambda: sim.can_I_bet(C, T, 3, 4), TypeError, "2 or 3 arguments"),
        (lambda: sim.click_on_six(C, T, 12), ValueError, "six-line position must be 1 to 11"),
        (lambda: sim.click_on_six(C, T, True), TypeError, "must be an integer"),
        (lambda: sim.click_at_base_unit(C, T, CUR, 10, 0, 0, "v"), ValueError, "has no chip of 10"),
        (lambda: sim.click_at_base_unit(C, T, "USD", 1, 0, 0, "v"), ValueError, "plays in 'EUR', not 'USD'"),
        (lambda: sim.find_best_combination(C, T, CUR, 0.005, "v"), ValueError, "not a whole number of cents"),
        (lambda: sim.find_best_combination(C, T, CUR, 0.5, "v"), ValueError, "cannot be made"),
        (lambda: sim.find_best_combination(C, T, CUR, "5", "v"), TypeError, "must be a number"),
        (lambda: sim.optimize_bet_placement(C, T, CUR, 5, 12.01, "v"), ValueError, "does not split into 5"),
        (lambda: sim.result_check(C, T, 0), ValueError, "must be 1 to 100"),
        (lambda: sim.format_time(59.9), TypeError, "must be an integer"),
        (lambda: sim.format_time(-1), ValueError, "must be 0 to"),
    ],
)
def test_bad_arguments_raise(table, call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_operations_need_a_started_host(monkeypatch):
    monkeypatch.setattr(sim, "_host", None)
    with pytest.raises(RuntimeError, match="call Rotamat.start"):
        sim.speak_message()


# -- planning ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("chips", "amount", "combination"),
    [
        ((1, 2, 5, 25, 100, 500), 1, {1: 1}),
        ((1, 2, 5, 25, 100, 500), 3, {2: 1, 1: 1}),
        ((1, 2, 5, 25, 100, 500), 625, {500: 1, 100: 1, 25: 1}),
        ((1, 2, 5, 25, 100, 500), 25.0, {25: 1}),
        ((1, 3, 4), 6, {3: 2}),  # fewest chips, where taking the largest first would give 4 + 1 + 1
        ((0.5, 2.5, 10), 13.5, {10: 1, 2.5: 1, 0.5: 2}),
        ((2, 5), 11, {5: 1, 2: 3}),
    ],
)
def test_find_best_combination_uses_the_fewest_chips(host, chips, amount, combination):
    host.open_table(C, T, CUR, 1000, seed=1, rules=sim.Rules(chips=chips))
    answer = sim.find_best_combination(C, T, CUR, amount, "v")
    assert answer == combination
    assert list(answer) == sorted(answer, reverse=True)
    assert all(type(chip) is type(next(c for c in chips if c == chip)) for chip in answer)


@pytest.mark.parametrize(
    ("chips", "per_spot", "plan"),
    [
        ((1, 2, 5, 25, 100, 500), 1, "Old way"),
        ((1, 2, 5, 25, 100, 500), 125, "Old way"),
        ((1, 2, 5, 25, 100, 500), 4, ([2], [1])),
        ((1, 2, 5, 25, 100, 500), 50, ([25], [1])),
        ((1, 5, 25), 8, ([1], [3])),
        ((3,), 7, "Old way"),  # the chips cannot make it at all
    ],
)
def test_optimize_bet_placement(host, chips, per_spot, plan):
    host.open_table(C, T, CUR, 10_000, seed=1, rules=sim.Rules(chips=chips, line_limit=1000))
    assert sim.optimize_bet_placement(C, T, CUR, 5, 5 * per_spot, "v") == plan


def seconds_to_place(bets, doubles, spots=5):
    return sum(0.1 * spots for bet in bets if bet != 0) + 0.2 * sum(doubles)


@pytest.mark.parametrize("chips", [(1, 2, 5, 25, 100, 500), (1, 5, 25, 100), (0.5, 2.5, 10, 50)])
def test_every_plan_makes_its_amount_and_is_quicker_than_the_chips(host, chips):
    host.open_table(C, T, CUR, 10_000, seed=1, rules=sim.Rules(chips=chips, line_limit=1000))
    step = min(chips)
    plans = 0
    for k in range(1, 121):
        per_spot = round(k * step, 2)
        plan = sim.optimize_bet_placement(C, T, CUR, 5, round(5 * per_spot, 2), "v")
        combination = sim.find_best_combination(C, T, CUR, per_spot, "v")
        if plan == "Old way":
            continue
        plans += 1
        bets, doubles = plan
        made = 0
        for bet, double in zip(bets, doubles):
            made = (made + bet) * 2**double
        assert made == pytest.approx(per_spot, abs=1e-9)
        # Placing the chip combination takes a click per chip on each of the five spots.
        assert seconds_to_place(bets, doubles) < 0.5 * sum(combination.values()) - 1e-9
    assert plans, "doubling helps for some amounts with every chip set"


@pytest.mark.parametrize(
    ("chips", "amount", "combination"),
    [
        ((1, 2, 5, 25, 100, 500), 1e9, {500: 2_000_000}),
        ((1, 2, 5, 25, 100, 500), 999_999_999, {500: 1_999_999, 100: 4, 25: 3, 5: 4, 2: 2}),
        ((0.5, 2.5, 10, 50), 1e9 + 0.5, {50: 20_000_000, 0.5: 1}),
        ((1, 3, 4), 999_999_999, {4: 249_999_999, 3: 1}),
        ((2, 5), 1e9 + 1, {5: 199_999_999, 2: 3}),
    ],
)
def test_the_chip_search_on_a_huge_stake_works_in_whole_chips(host, chips, amount, combination):
    # Cent by cent, 1e9 would take 10**11 steps; the chips alone set the work.
    small = host.open_table(C, "small", CUR, 1000, seed=1, rules=sim.Rules(chips=chips))
    sim.find_best_combination(C, "small", CUR, chips[0], "v")
    huge = host.open_table(C, "huge", CUR, 1000, seed=1, rules=sim.Rules(chips=chips))
    assert sim.find_best_combination(C, "huge", CUR, amount, "v") == combination
    assert huge.chip_search.steps == small.chip_search.steps < 20_000


def reference_searches(values, size, chip_cost, double_cost):
    """The fewest chips and the cheapest plan cost for every amount up to `size`, by plain search
    over every amount: steps only ever add, so each amount is reached through smaller ones only."""
    fewest = [0] + [None] * size
    for value in range(1, size + 1):
        counts = [fewest[value - chip] for chip in values if chip <= value and fewest[value - chip] is not None]
        fewest[value] = min(counts) + 1 if counts else None
    cost = [0] + [math.inf] * size
    queue = [(0, 0)]
    while queue:
        spent, value = heapq.heappop(queue)
        if spent > cost[value]:
            continue
        moves = [(value + chip, chip_cost) for chip in values] + ([(2 * value, double_cost)] if value else [])
        for target, step in moves:
            if target <= size and spent + step < cost[target]:
                cost[target] = spent + step
                heapq.heappush(queue, (spent + step, target))
    return fewest, cost


@pytest.mark.parametrize("chips", [(1, 2, 5, 25, 100, 500), (1, 3, 4), (2, 5), (0.5, 2.5, 10, 50), (6, 10, 15)])
def test_the_chip_search_agrees_with_a_search_over_every_amount(chips):
    search = sim.ChipSearch([sim.to_cents(chip) for chip in chips])
    unit, values = search.unit, search.values
    # Past the search's own table, so its filling up with the largest chip is compared too.
    size = search.bound + 3 * values[-1]
    fewest, cost = reference_searches(values, size, 5, 2)
    for value in range(1, size + 1):
        answer = search.fewest(value * unit)
        assert (None if answer is None else sum(answer.values())) == fewest[value], value
        assert answer is None or sum(cents * count for cents, count in answer.items()) == value * unit
    for value in range(1, min(size, 400) + 1):
        if fewest[value] is None:
            continue
        spent, steps = search.quickest_plan(value * unit, 5, 2)
        assert spent == cost[value], value
        made = 0
        for step in steps:
            assert step != "double" or made > 0
            made = 2 * made if step == "double" else made + step
        assert made == value * unit
        assert spent == sum(2 if step == "double" else 5 for step in steps)


@pytest.mark.parametrize("chips", [(1, 2, 5, 25, 100, 500), (0.5, 2.5, 10, 50)])
def test_the_placement_plan_for_a_huge_stake_grows_with_its_doubles_not_its_amount(host, chips):
    steps = {}
    for per_spot in (1e6, 1e9):
        table = host.open_table(C, f"{per_spot:g}", CUR, 1000, seed=1, rules=sim.Rules(chips=chips))
        bets, doubles = sim.optimize_bet_placement(C, table.table, CUR, 5, 5 * per_spot, "v")
        made = 0
        for bet, double in zip(bets, doubles):
            made = (made + bet) * 2**double
        assert made == per_spot
        combination = sim.find_best_combination(C, table.table, CUR, per_spot, "v")
        assert seconds_to_place(bets, doubles) < 0.5 * sum(combination.values())
        steps[per_spot] = table.chip_search.steps
    # A thousand times the amount is ten more doubles: a few times the work, not a thousand.
    assert steps[1e9] < 3 * steps[1e6]


@pytest.mark.parametrize(
    ("line_limit", "base_units"),
    [
        (500, [1, 2, 5]),  # three stages fit: 5, 25 and 125 times the base unit per street
        (100, [1, 2]),
        (5, [1, 2, 5]),  # a low limit offers every chip within it
        (1.5, [1]),
    ],
)
def test_get_base_units_follows_the_limit(host, line_limit, base_units):
    host.open_table(C, T, CUR, 1000, seed=1, rules=sim.Rules(chips=(1, 2, 5, 25, 100, 500), line_limit=line_limit))
    assert sim.get_base_units(C, T, CUR) == base_units
    assert sim.max_bets(C, T)[4] == line_limit


# -- the host's files --------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("seconds", "text"),
    [(0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"), (3599, "0:59:59"), (3725, "1:02:05"), (36000, "10:00:00")],
)
def test_format_time(seconds, text):
    assert sim.format_time(seconds) == text


def test_save_balance_and_save_data_append_to_the_data_folder(host):
    sim.save_balance([0, 0, 1])
    sim.save_balance([100, 95, 101.0])
    record = ["05/03/2026", C, "Vandrel", 1, 100, 20, 120.0, "Won", "0:10:00"]
    sim.save_data(record)
    sim.save_data(record)
    lines = (Path(host.data_dir) / "balance_history.jsonl").read_text().splitlines()
    assert [json.loads(line) for line in lines] == [[0, 0, 1], [100, 95, 101.0]]
    with open(Path(host.data_dir) / "sessions.csv", newline="") as file:
        rows = list(csv.reader(file))
    assert rows[1:] == [[str(v) for v in record]] * 2
    assert len(rows[0]) == 9
    with pytest.raises(ValueError, match="9-item"):
        sim.save_data(record[:8])


def test_send_email_writes_a_message_with_the_eleven_values(host, clock):
    report = (C, T, "me@example.invalid", "Won", CUR, 2, 100, 120.0, 20, "0:12:00", "Vandrel")
    sim.send_email(*report, from_addr="support@example.invalid")
    sim.send_email(*report, from_addr="support@example.invalid")
    assert len(set(host.sent)) == 2, "a second report gets a file of its own"
    with open(host.sent[0], "rb") as file:
        message = email.message_from_binary_file(file, policy=email.policy.default)
    assert message["From"] == "support@example.invalid"
    assert message["To"] == "me@example.invalid"
    assert "Won" in message["Subject"]
    assert email.utils.parsedate_to_datetime(message["Date"]).timestamp() == clock.time()
    body = dict(line.split(": ", 1) for line in message.get_content().splitlines())
    assert list(body.values()) == [str(v) for v in report]
    with pytest.raises(TypeError):
        sim.send_email(*report[:10], from_addr="x")


# -- the clock and the window ------------------------------------------------------------------


@pytest.mark.parametrize(("seconds", "error"), [(-0.1, ValueError), ("1", TypeError), (None, TypeError)])
def test_virtual_clock_refuses_what_time_sleep_refuses(seconds, error):
    clock = clocks.VirtualClock(5)
    with pytest.raises(error):
        clock.sleep(seconds)
    assert clock.time() == 5.0


def test_live_graph_prints_a_line_per_update_and_saves_a_png(tmp_path):
    lines = []
    graphs.configure(chart_path=tmp_path / "chart.png", goal=20, max_loss=50, out=lines.append)
    window = graphs.LiveGraph("Live Stats", "Vandrel", "assets/icon.ico", 100)
    spins, balances = [0], [100]
    window.update_graph("Vandrel", spins, balances, 0)
    spins += [0, 1]
    balances += [100, 101.0]
    window.update_graph("Vandrel", spins, balances, 5)
    window.keep_alive()
    assert len(lines) == 2 and "101.00" in lines[1] and "next stake 5" in lines[1]
    with pytest.raises(ValueError, match="not 'Other'"):
        window.update_graph("Other", spins, balances, 5)
    with pytest.raises(ValueError, match="as many x as y"):
        window.update_graph("Vandrel", spins, balances[:-1], 5)
    window.run()
    assert (tmp_path / "chart.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    with pytest.raises(RuntimeError, match="closed"):
        window.keep_alive()


def test_the_host_adds_its_note_to_each_status_line(tmp_path):
    lines, seen = [], []

    def note(xs, ys, next_stake):
        seen.append((list(xs), list(ys), next_stake))
        return None if next_stake == 0 else f"note {ys[-1]}"

    graphs.configure(chart_path=tmp_path / "chart.png", out=lines.append, live_note=note)
    window = graphs.LiveGraph("Live Stats", "Vandrel", "assets/icon.ico", 100)
    window.update_graph("Vandrel", [0], [100], 0)
    window.update_graph("Vandrel", [0, 1], [100, 101.0], 5)
    assert seen == [([0], [100], 0), ([0, 1], [100, 101.0], 5)]
    assert lines[0].endswith("next stake 0")
    assert lines[1].endswith("next stake 5   note 101.0")
    # a window made after configure() without a note prints the bare line
    graphs.configure(chart_path=tmp_path / "chart.png", out=lines.append)
    graphs.LiveGraph("Live Stats", "Vandrel", "assets/icon.ico", 100).update_graph("Vandrel", [0, 1], [100, 101.0], 5)
    assert lines[2].endswith("next stake 5")


BINS = [(90.0, 95.0, 0.25), (95.0, 100.0, 0.0), (100.0, 105.0, 0.0), (105.0, 110.0, 0.75)]


@pytest.mark.parametrize(
    ("final_balances", "panels"),
    [(None, 1), (BINS, 2), ("Not computed: too many states", 2)],
    ids=["no panel", "bins", "not known"],
)
def test_the_chart_draws_the_final_balances_below_the_balance(final_balances, panels):
    figure = graphs.balance_figure(
        [0, 1], [100, 105], title="t", initial_balance=100, goal=5, max_loss=10, currency=CUR, final_balances=final_balances
    )
    assert len(figure.axes) == panels
    if panels == 1:
        return
    distribution = figure.axes[1]
    if isinstance(final_balances, str):
        assert [text.get_text() for text in distribution.texts] == [final_balances]
        assert len(distribution.patches) == 0
        return
    bars = [(float(bar.get_x()), float(bar.get_x() + bar.get_width()), float(bar.get_height())) for bar in distribution.patches]
    assert bars == BINS
    # the goal and the loss floor, marked across the bars
    assert sorted(line.get_xdata()[0] for line in distribution.lines) == [90, 105]
    assert distribution.get_xlabel() == "final balance (EUR)"


@pytest.mark.parametrize("spins", [1, 2, 3, 40])
def test_the_chart_names_the_table_and_currency_and_ticks_whole_spins(spins):
    xs = list(range(spins + 1))
    figure = graphs.balance_figure(
        xs, [100 + x for x in xs], title=graphs.chart_title("Vandrel", C, T), initial_balance=100, goal=20, max_loss=50, currency=CUR
    )
    axes = figure.axes[0]
    assert axes.get_title() == "Vandrel at Casino, Table 7"
    assert axes.get_ylabel() == "balance (EUR)"
    low, high = axes.get_xlim()
    ticks = [tick for tick in axes.get_xticks() if low <= tick <= high]
    assert len(ticks) >= 2 and all(tick == int(tick) for tick in ticks)


def test_the_window_draws_its_chart_for_the_configured_table(tmp_path, monkeypatch):
    drawn = []
    real = graphs.balance_figure
    monkeypatch.setattr(graphs, "balance_figure", lambda *args, **kwargs: drawn.append(kwargs) or real(*args, **kwargs))
    graphs.configure(chart_path=tmp_path / "chart.png", goal=20, max_loss=50, casino=C, table=T, currency=CUR, out=[].append)
    window = graphs.LiveGraph("Live Stats", "Vandrel", "assets/icon.ico", 100)
    window.update_graph("Vandrel", [0, 0, 1], [100, 100, 101.0], 5)
    window.run()
    assert [(kwargs["title"], kwargs["currency"]) for kwargs in drawn] == [("Vandrel at Casino, Table 7", "EUR")]
    assert (tmp_path / "chart.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
