"""The live session against its plain-Python reference, on host behaviour drawn by Hypothesis.

Both sides run on the same recording fakes: the host, the window, the clock, the date, `os` and the two
form data functions. The whole call log (arguments tagged with their types), which list objects were handed
over, the outcome (return value or exception type and message) and the form file left behind must be identical.
"""

import datetime as dt
import os
from dataclasses import dataclass, field
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import Live_Graph
import Rotamat
import session_reference
from fakes.fake_clock import FakeClock

C, T, CUR, TO, VER = "casino", "table", "EUR", "player@example.org", "v2"
FORM_TEXT = '{"written": "by the host"}'
# Item 4 below every positive per-street stake: the loop stops at its table-limit rule.
STOP = (0, 0, 0, 0, -1)
OPEN = (1000, 1000, 1000, 1000, 10**6)


class HostFailure(Exception):
    """An operation scripted to fail."""


# every recorded operation that a script can make fail
FAILABLE = (
    "os.getenv", "os.path.join", "os.makedirs", "read_data_from_file", "process_data",
    "time.time", "time.sleep", "is_light", "mute", "speak_message",
    "LiveGraph", "LiveGraph.update_graph", "LiveGraph.keep_alive", "LiveGraph.run",
    "max_bets", "can_I_bet", "optimize_bet_placement", "find_best_combination", "click_at_base_unit",
    "click_on_six", "click_at_double", "click_at_repeat", "bet_time_closed", "result_check",
    "format_time", "datetime.now", "datetime.date", "date.strftime", "save_balance", "save_data", "send_email",
)


def canon(value):
    """A value with the type of every part spelled out: 1, 1.0, True and Fraction(1) all differ."""
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, tuple(canon(item) for item in value))
    if isinstance(value, dict):
        return ("dict", tuple((canon(key), canon(item)) for key, item in value.items()))
    return (type(value).__name__, repr(value))


# the namespace objects the session reaches besides the host and the window


def recorded(name, *args, **kwargs):
    Rotamat.record(name, args, kwargs)
    return Rotamat.answer(name, args, kwargs)


def fake_datetime(moment):
    """The class `datetime` whose `now` answers `moment`; the date and its formatting are recorded too."""

    class Day:
        def strftime(self, form):
            recorded("date.strftime", form)
            return moment.date().strftime(form)

    class Moment:
        def date(self):
            recorded("datetime.date")
            return Day()

    class FakeDatetime:
        @classmethod
        def now(cls, *args):
            recorded("datetime.now", *args)
            return Moment()

    return FakeDatetime


class RecordingPath:
    def join(self, *parts):
        recorded("os.path.join", *parts)
        return os.path.join(*parts)


class RecordingOs:
    path = RecordingPath()

    def getenv(self, *args):
        recorded("os.getenv", *args)
        return os.getenv(*args)

    def makedirs(self, *args, **kwargs):
        recorded("os.makedirs", *args, **kwargs)
        return os.makedirs(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(os, name)


# drawn host behaviour


@dataclass
class Plan:
    base_unit: object
    initial_balance: object
    goal: object
    max_loss: object
    number: object
    live_stats: object
    # (answer, seconds the host takes to give it)
    light: list
    # the max_bets answers in turn; then STOP for good, which bounds the number of bets
    limits: list
    betting: list
    # the settlement answers in turn; then the spin shows at once, on `last_pocket`, so that a bet still
    # unjudged when the stop rules fail is judged in the next pass and the waiting ends
    closed: list
    readable: list
    pockets: list
    placements: list
    combinations: list
    form: list = field(default_factory=list)
    sender: object = None
    start: float = 1000.0
    moment: dt.datetime = dt.datetime(2024, 3, 5, 18, 30, 15)
    failure: object = None
    last_pocket: object = 0


class Flag:
    """A truth value that records each time it is tested."""

    def __init__(self, label, value):
        self.label, self.value = label, value

    def __bool__(self):
        Rotamat.record("truth of", (self.label, self.value), {})
        return self.value

    def __repr__(self):
        return f"Flag({self.label!r}, {self.value!r})"


class Like:
    """Not `value`, but equal to it: the session compares with ==, not by identity or type."""

    def __init__(self, value):
        self.value = value

    def __eq__(self, other):
        return other == self.value

    __hash__ = None

    def __repr__(self):
        return f"Like({self.value!r})"


class BackwardsItems(dict):
    """A mapping whose own `items` gives the order: the session asks it, not the dict underneath."""

    def items(self):
        return list(reversed(dict.items(self)))


def sometimes(common, rare, odds=12):
    """`common`, with `rare` drawn about once in `odds` times."""
    return st.integers(1, odds).flatmap(lambda roll: rare if roll == 2 else common)


def amounts(low, high):
    """Amounts as the host may pass them: ints, floats with two decimals, exact fractions, now and then a bool."""
    return sometimes(
        st.one_of(
            st.integers(low, high),
            st.integers(low * 100, high * 100).map(lambda cents: cents / 100),
            st.builds(Fraction, st.integers(low * 3, high * 3), st.sampled_from([1, 3, 4, 8])),
        ),
        st.booleans(),
        odds=30,
    )


def amounts_or_not(low, high):
    """Amounts, and now and then something that is none: its error tells which operand came first."""
    return sometimes(amounts(low, high), st.sampled_from(["5", None]), odds=40)


def decimal_amounts(low, high):
    return st.integers(low * 100, high * 100).map(lambda cents: Decimal(cents) / 100)


truthy = st.sampled_from([True, 1, "yes", [0], Flag("answer", True)])
falsy = st.sampled_from([False, 0, "", None, Flag("answer", False)])
truth = st.one_of(truthy, truthy, falsy)
chips = st.sampled_from([1, 2, 5, 25, 0.5, 2.5, 0.1, Fraction(1, 2)])
bet_items = st.sampled_from([0, 0.0, Like(0), 1, 2.5, 5, Fraction(1, 2)])
counts = sometimes(st.integers(-1, 2), st.sampled_from([Like(0), True]), odds=10)
plan_pairs = st.integers(0, 3).flatmap(
    lambda n: st.tuples(st.lists(bet_items, min_size=n, max_size=n), st.lists(counts, min_size=n, max_size=n))
)
# answers the session cannot use: too many items, a short `doubles`, a count that is no integer, no pair at all
unusable_plans = st.sampled_from([("x", [0], [0]), ([1, 1], [0]), ([0], [1.0]), "Old way", 5])
# The host's answers for one bet: "Old way" alone, or a first answer (not used) and the plan itself.
placements = st.one_of(
    st.sampled_from([["Old way"], [Like("Old way")]]),
    st.tuples(
        st.one_of(plan_pairs, st.just("New way")),
        sometimes(st.one_of(plan_pairs, plan_pairs.map(list)), unusable_plans),
    ).map(list),
)
combinations = st.dictionaries(chips, counts, max_size=3)
table_limits = sometimes(st.just(OPEN[4]), amounts_or_not(0, 30), odds=8)
# item 4 is the limit, taken as Python takes it: a list or a mapping does as well as a tuple; a short answer has none
limit_answers = sometimes(
    st.one_of(
        table_limits.map(lambda limit: (0, 0, 0, 0, limit)), table_limits.map(lambda limit: [9, 9, 9, 9, limit, 9])
    ),
    st.one_of(st.just((0, 0, 0, 0)), table_limits.map(lambda limit: {4: limit})),
    odds=40,
)
pockets = sometimes(st.integers(0, 36), st.one_of(st.integers(0, 36).map(float), st.sampled_from([True, "5"])), odds=6)
numbers = sometimes(
    st.one_of(st.integers(1, 6), st.integers(1, 6), st.sampled_from([0, 0.0, False])),
    st.sampled_from([3.0, True, 7, -1, "3"]),
    odds=20,
)
saved_streets = sometimes(st.sampled_from("123456"), st.sampled_from(["61", "7", "0", "", "x", ["3"], 3]), odds=4)
form_data = sometimes(st.fixed_dictionaries({"option_menu_DS_vandrel": saved_streets}), st.just({"other": "1"}))
base_units = sometimes(
    st.one_of(amounts(1, 4), st.integers(1, 99).map(lambda cents: cents / 100)),
    st.sampled_from([0, -1, -0.25]),
    odds=20,
)
live_stats = st.sampled_from([True, False, 1, 0, "on", "", Flag("liveStats", True), Flag("liveStats", False)])
failures = sometimes(st.none(), st.tuples(st.sampled_from(FAILABLE), st.integers(1, 3)), odds=6)


@st.composite
def plans(draw):
    passes = draw(st.integers(0, 24))

    def per_pass(values):
        return draw(st.lists(values, min_size=passes, max_size=passes))

    if draw(sometimes(st.just(False), st.just(True), odds=8)):
        # Decimal amounts throughout: they mix with ints but not with floats or fractions.
        money = dict(
            base_unit=draw(decimal_amounts(0, 4).filter(bool)),
            initial_balance=draw(decimal_amounts(0, 300)),
            goal=draw(decimal_amounts(0, 10)),
            max_loss=draw(decimal_amounts(0, 300)),
        )
    else:
        money = dict(
            base_unit=draw(base_units),
            initial_balance=draw(amounts_or_not(0, 300)),
            goal=draw(st.one_of(amounts_or_not(0, 10), amounts(0, 60))),
            max_loss=draw(st.one_of(amounts_or_not(0, 40), amounts(40, 300))),
        )
    lights = draw(st.lists(st.tuples(truthy, st.sampled_from([0, 0.5, 12.75])), max_size=3))
    return Plan(
        **money,
        number=draw(numbers),
        live_stats=draw(live_stats),
        # A clock that steps back while the host answers makes a negative duration, cut towards zero.
        light=lights + [(draw(falsy), draw(st.sampled_from([0, 59.9, -0.75])))],
        limits=per_pass(limit_answers),
        betting=per_pass(truth),
        closed=per_pass(truth),
        readable=per_pass(truth),
        pockets=per_pass(pockets),
        last_pocket=draw(pockets),
        placements=[answer for bet in per_pass(placements) for answer in bet],
        combinations=per_pass(sometimes(combinations, combinations.map(BackwardsItems), odds=4)),
        # what an empty form file reads as, then the host's values
        form=draw(st.lists(st.sampled_from([None, Like(None)]), max_size=2)) + [draw(form_data)],
        sender=draw(st.sampled_from([None, "", "reports@casino.example"])),
        start=draw(st.sampled_from([1000, 1000.0, 0.0, 1712345678.9])),
        moment=draw(st.datetimes(min_value=dt.datetime(1970, 1, 1), max_value=dt.datetime(2100, 12, 31))),
        failure=draw(failures),
    )


class Script:
    """The host's answers for one run, from a plan; every operation counts its calls for the scripted failure."""

    def __init__(self, plan, clock):
        self.plan = plan
        self.clock = clock
        self.queues = {
            "is_light": list(plan.light),
            "max_bets": list(plan.limits),
            ("can_I_bet", 3): list(plan.betting),
            ("can_I_bet", 2): list(plan.readable),
            "bet_time_closed": list(plan.closed),
            "result_check": list(plan.pockets),
            "optimize_bet_placement": list(plan.placements),
            "find_best_combination": list(plan.combinations),
            "read_data_from_file": list(plan.form),
        }
        self.counts = {}

    def install(self):
        Rotamat.reset()
        for name in FAILABLE:
            Rotamat.script[name] = self.answerer(name)

    def answerer(self, name):
        def answer(*args, **kwargs):
            self.counts[name] = self.counts.get(name, 0) + 1
            if self.plan.failure == (name, self.counts[name]):
                raise HostFailure(f"{name} failed on call {self.counts[name]}")
            return self.answer(name, args)

        return answer

    def next(self, key):
        queue = self.queues[key]
        if not queue:
            raise Rotamat.ScriptExhausted(f"no answer left for {key}")
        return queue.pop(0)

    def answer(self, name, args):
        if name == "is_light":
            light, seconds = self.next(name)
            self.clock.advance(seconds)
            return light
        if name == "max_bets":
            return self.next(name) if self.queues[name] else STOP
        if name == "can_I_bet":
            key = (name, len(args))
            return self.next(key) if self.queues[key] or key == (name, 3) else True
        if name == "bet_time_closed":
            return self.next(name) if self.queues[name] else True
        if name == "result_check":
            return self.next(name) if self.queues[name] else self.plan.last_pocket
        if name == "format_time":
            return f"{args[0]!r} s"
        if name in self.queues:
            return self.next(name)
        return None


def run(session, plan, appdata):
    """One session on fresh fakes: (call log, list identities, outcome, form file left behind)."""
    form_file = appdata / "Pallomar" / "form_data.txt"
    form_file.parent.mkdir(exist_ok=True)
    form_file.write_text(FORM_TEXT)
    clock = FakeClock(plan.start)

    def read_data_from_file(path):
        answer = recorded("read_data_from_file", path)
        # The size shows whether the form file has been emptied by the time of each read.
        Rotamat.record("form file size", (os.stat(path).st_size,), {})
        return answer

    def process_data(data):
        recorded("process_data", data)
        return data.get("option_menu_DS_vandrel")

    script = Script(plan, clock)
    script.install()
    namespace = dict(
        Rotamat=Rotamat, Live_Graph=Live_Graph, time=clock, datetime=fake_datetime(plan.moment), os=RecordingOs(),
        read_data_from_file=read_data_from_file, process_data=process_data,
    )
    args = (
        C, T, CUR, plan.base_unit, plan.initial_balance, plan.goal, plan.max_loss, plan.number, TO, VER,
        plan.live_stats,
    )
    try:
        outcome = ("returned", canon(session(args, namespace)))
    except Exception as error:
        outcome = ("raised", type(error).__qualname__, str(error))
    log = [(name, canon(args), canon(kwargs)) for name, args, kwargs in Rotamat.log]
    # Which list objects were handed over, numbered by first appearance: the window and save_balance get the
    # session's own growing series, save_data a list of its own.
    seen = {}
    lists = [
        [seen.setdefault(id(arg), len(seen)) for arg in args if isinstance(arg, list)]
        for _, args, _ in Rotamat.received
    ]
    Rotamat.reset()
    return log, lists, outcome, form_file.read_text()


def extension_session(args, namespace):
    import Vandrel

    with pytest.MonkeyPatch.context() as patch:
        for name, value in namespace.items():
            patch.setattr(Vandrel, name, value)
        return Vandrel.Vandrel_Strategy(*args)


def reference_session(args, namespace):
    return session_reference.live_session(*args, **namespace)


@pytest.fixture(scope="module")
def appdata(tmp_path_factory):
    return tmp_path_factory.mktemp("appdata")


def compare(plan, appdata):
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("APPDATA", str(appdata))
        if plan.sender is None:
            patch.delenv("VANDREL_REPORT_SENDER", raising=False)
        else:
            patch.setenv("VANDREL_REPORT_SENDER", plan.sender)
        expected = run(reference_session, plan, appdata)
        actual = run(extension_session, plan, appdata)
    # A scripted host that runs out of answers is a fault of this test's plans, not of either side.
    assert expected[2][1] != "ScriptExhausted", expected[2]
    log, lists, outcome, form_left = actual
    assert log == expected[0]
    assert lists == expected[1]
    assert outcome == expected[2]
    assert form_left == expected[3]


def one_bet(**changes):
    """A session of one stage-1 bet by chip combination whose spin lands on 20, a covered number."""
    plan = dict(
        base_unit=1, initial_balance=100, goal=1, max_loss=100, number=3, live_stats=False, light=[(False, 0)],
        limits=[OPEN], betting=[True], closed=[True], readable=[True], pockets=[20], placements=["Old way"],
        combinations=[{1: 1}],
    )
    return Plan(**{**plan, **changes})


@settings(max_examples=300)
@given(plan=plans())
# Balance and loss floor meet exactly when the floor is summed left to right, (48.54 - 8.55) + 8.55; summed
# in another order it is 48.540000000000006 and the first bet would never be placed.
@example(plan=one_bet(base_unit=1.71, initial_balance=48.54, max_loss=8.55, combinations=[{1.71: 1}]))
# The stage-2 bet leaves the balance on the loss floor; its spin shows two passes later, won or lost.
@example(plan=one_bet(
    goal=50, max_loss=30, limits=[OPEN] * 3, betting=[True] * 3, closed=[True, False, False], readable=[True],
    pockets=[0], last_pocket=20, placements=["Old way"] * 3, combinations=[{1: 1}, {5: 1}, {1: 1}],
))
@example(plan=one_bet(
    goal=50, max_loss=30, limits=[OPEN] * 2, betting=[True] * 2, closed=[True, False], readable=[True],
    pockets=[0], last_pocket=0, placements=["Old way"] * 2, combinations=[{1: 1}, {5: 1}],
))
# The table's limit falls while the stage-1 bet waits for its spin.
@example(plan=one_bet(closed=[False, 0, True], readable=[False, True]))
def test_session_matches_reference(plan, appdata):
    compare(plan, appdata)
