"""The live session against the recording fake host, on a virtual clock that ends the session on 5 March 2024."""

import datetime
import json
import traceback
from fractions import Fraction

import pytest

import Rotamat
from fakes.fake_clock import FakeClock

C, T, CUR, TO, VER = "casino", "table", "EUR", "player@example.org", "v2"
SENDER = "support@vandrel.invalid"
ARGS = dict(
    casino=C, table=T, currency=CUR, base_unit=1, initial_balance=100, goal=2, max_loss=100,
    number=3, to_addr=TO, version=VER, liveStats=True,
)
# max_bets: item 4 is the table's limit for the stake on one double street.
LIMITS = (0, 0, 0, 0, 1000)
# The six-line spots of the double streets that stay covered when double street 3 is left open.
COVERED_3 = (1, 3, 7, 9, 11)
WINDOW = ("LiveGraph", "Live Stats", "Vandrel", "assets/Rotamat_logo.ico")


def op(name, *args, **kwargs):
    return (name, args, kwargs)


def typed(value):
    """Numbers tagged with their type: ints must stay ints until the first true division."""
    if isinstance(value, (list, tuple)):
        return type(value)(typed(item) for item in value)
    if isinstance(value, dict):
        return {key: typed(item) for key, item in value.items()}
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return (type(value).__name__, value)
    return value


def six_lines(positions, each=1):
    return [entry for p in positions for entry in [op("click_on_six", C, T, p), op("time.sleep", 0.1)] * each]


def chip(value, balance):
    return op("click_at_base_unit", C, T, CUR, value, balance, 100, VER)


def can_I_bet(betting=(), result=()):
    """Answers for the betting question (asked with the open street) and the result question, each in turn."""
    queues = {3: list(betting), 2: list(result)}

    def answer(*args):
        queue = queues[len(args)]
        if not queue:
            raise Rotamat.ScriptExhausted(f"no answer left for can_I_bet{args}")
        return queue.pop(0)

    return answer


def names():
    return [entry[0] for entry in Rotamat.log]


@pytest.fixture
def clock(vandrel, monkeypatch):
    clock = FakeClock(1000.0)
    monkeypatch.setattr(vandrel, "time", clock)
    return clock


@pytest.fixture
def today(vandrel, monkeypatch):
    """The class `datetime` as the session sees it; `now` answers `today.value`, local time."""

    class Today(datetime.datetime):
        value = datetime.datetime(2024, 3, 5, 18, 30, 15)

        @classmethod
        def now(cls, *args):
            Rotamat.record("datetime.now", args, {})
            Rotamat.answer("datetime.now", args, {})
            return cls.value

    monkeypatch.setattr(vandrel, "datetime", Today)
    return Today


@pytest.fixture
def play(vandrel, host, clock, today, monkeypatch):
    monkeypatch.delenv("VANDREL_REPORT_SENDER", raising=False)
    host.script["max_bets"] = LIMITS

    def play(**changes):
        return vandrel.Vandrel_Strategy(**{**ARGS, **changes})

    return play


def script_one_spin(host, pocket, plan="Old way", combination=None):
    """One stage-1 bet and its spin, landing on `pocket`."""
    host.script.update(
        can_I_bet=can_I_bet([True], [True]),
        bet_time_closed=True,
        optimize_bet_placement=[plan, plan],
        find_best_combination=[combination or {1: 1}],
        result_check=[pocket],
    )


# A whole session with base unit 1 and balance 100 (goal 2): the stage-1 bet by chip combination leaves 95,
# the spin is lost on 0; the stage-2 bet by the host's plan leaves 70 and wins: 100.0; a stage-1 bet leaves
# 95.0 and wins: 101.0; the repeat leaves 96.0 and wins: 102.0, the goal.
def script_full_session(host):
    host.script.update(
        is_light=[True, False],
        can_I_bet=can_I_bet(betting=[True, False, True, True, True], result=[True, True, True, True]),
        bet_time_closed=[False, True, True, True, True],
        optimize_bet_placement=["Old way", ([2.5], [0]), ([2.5, 0], [0, 1]), "Old way"],
        find_best_combination=[{1: 1}, {1: 1}],
        result_check=[0, 22, 5, 36],
        format_time=lambda seconds: f"{seconds} s",
    )


FULL_LOG = [
    op("time.time"),
    op("is_light", C, T), op("mute", C, T), op("speak_message"), op("time.sleep", 7), op("speak_message"),
    op("is_light", C, T),
    op(*WINDOW, 100), op("LiveGraph.update_graph", "Vandrel", [0], [100], 0), op("LiveGraph.keep_alive"),
    # pass 1: stage 1 by chip combination, no graph update on the first pass; the spin is still running
    op("max_bets", C, T), op("can_I_bet", C, T, 3),
    op("optimize_bet_placement", C, T, CUR, 5, 5, VER), op("find_best_combination", C, T, CUR, 1, VER),
    chip(1, 100), *six_lines(COVERED_3),
    op("bet_time_closed", C, T), op("time.sleep", 1),
    # pass 2: no bet may be placed; the spin is judged: 0 loses
    op("max_bets", C, T), op("can_I_bet", C, T, 3),
    op("bet_time_closed", C, T), op("can_I_bet", C, T), op("result_check", C, T, 1), op("time.sleep", 1),
    # pass 3: stage 2 by the second plan: chip 2.5 on the five streets, doubled once; 22 wins
    op("max_bets", C, T), op("can_I_bet", C, T, 3),
    op("LiveGraph.update_graph", "Vandrel", [0, 1], [100, 95], 25), op("LiveGraph.keep_alive"),
    op("optimize_bet_placement", C, T, CUR, 5, 25, VER), op("optimize_bet_placement", C, T, CUR, 5, 25, VER),
    chip(2.5, 95), *six_lines(COVERED_3), op("click_at_double", C, T, 100, VER), op("time.sleep", 0.2),
    op("bet_time_closed", C, T), op("can_I_bet", C, T), op("result_check", C, T, 1), op("time.sleep", 1),
    # pass 4: a stage-2 win leads to a fresh stage-1 bet, not a repeat; 5 wins
    op("max_bets", C, T), op("can_I_bet", C, T, 3),
    op("LiveGraph.update_graph", "Vandrel", [0, 1, 2], [100, 95, 100.0], 5), op("LiveGraph.keep_alive"),
    op("optimize_bet_placement", C, T, CUR, 5, 5, VER), op("find_best_combination", C, T, CUR, 1, VER),
    chip(1, 100.0), *six_lines(COVERED_3),
    op("bet_time_closed", C, T), op("can_I_bet", C, T), op("result_check", C, T, 1), op("time.sleep", 1),
    # pass 5: after a stage-1 win the bet is repeated; 36 wins
    op("max_bets", C, T), op("can_I_bet", C, T, 3),
    op("LiveGraph.update_graph", "Vandrel", [0, 1, 2, 3], [100, 95, 100.0, 101.0], 5), op("LiveGraph.keep_alive"),
    op("click_at_repeat", C, T, 100, VER),
    op("bet_time_closed", C, T), op("can_I_bet", C, T), op("result_check", C, T, 1), op("time.sleep", 1),
    # close: the goal is reached, so the table is not asked again; 13.7 s of pauses
    op("LiveGraph.update_graph", "Vandrel", [0, 1, 2, 3, 4], [100, 95, 100.0, 101.0, 102.0], 0),
    op("LiveGraph.keep_alive"),
    op("time.time"), op("format_time", 13), op("datetime.now"),
    op("save_balance", [0, 1, 2, 3, 4]), op("save_balance", [100, 95, 100.0, 101.0, 102.0]),
    op("save_data", ["05/03/2024", C, "Vandrel", 1, 100, 2, 102.0, "Won", "13 s"]),
    op("send_email", C, T, TO, "Won", CUR, 1, 100, 102.0, 2, "13 s", "Vandrel", from_addr=SENDER),
    op("LiveGraph.run"),
]


def test_whole_session_call_log(vandrel, play, host):
    script_full_session(host)
    assert vandrel.Vandrel_Strategy(C, T, CUR, 1, 100, 2, 100, 3, TO, VER, True) is None
    assert typed(host.log) == typed(FULL_LOG)
    # The window and the host are handed the session's own two lists, which keep growing.
    handed = [args for name, args, _ in host.received if name in ("LiveGraph.update_graph", "save_balance")]
    spins, balances = handed[1][1], handed[1][2]
    assert all(args[1] is spins and args[2] is balances for args in handed[1:-2])
    assert handed[-2][0] is spins and handed[-1][0] is balances
    assert handed[0][1] is not spins and handed[0][2] is not balances


@pytest.mark.parametrize("live_stats", [False, 0, "", None])
def test_without_live_stats_no_window_call_at_all(play, host, live_stats):
    script_full_session(host)
    play(liveStats=live_stats)
    assert typed(host.log) == typed([entry for entry in FULL_LOG if not entry[0].startswith("LiveGraph")])


@pytest.mark.parametrize(
    ("plan", "combination", "placement"),
    [
        # chip combination: each chip selected, then every covered street `count` times in a row
        ("Old way", {5: 1, 1: 2}, [chip(5, 100), *six_lines(COVERED_3), chip(1, 100), *six_lines(COVERED_3, each=2)]),
        ("Old way", {2: 0, 1: 1}, [chip(2, 100), chip(1, 100), *six_lines(COVERED_3)]),
        # placement plan: index by index, the chip (when not 0) on every street, then the double control
        (([1, 0], [0, 2]), None, [chip(1, 100), *six_lines(COVERED_3), *[op("click_at_double", C, T, 100, VER), op("time.sleep", 0.2)] * 2]),
        (([1, 2], [1, 0]), None, [chip(1, 100), *six_lines(COVERED_3), op("click_at_double", C, T, 100, VER), op("time.sleep", 0.2), chip(2, 100), *six_lines(COVERED_3)]),
    ],
)
def test_click_orders(play, host, plan, combination, placement):
    script_one_spin(host, 20, plan=plan, combination=combination)
    play(goal=1, liveStats=False)
    log = host.log
    first = next(i for i, entry in enumerate(log) if entry[0] in ("click_at_base_unit", "click_at_double"))
    last = names().index("bet_time_closed")
    assert typed(log[first:last]) == typed(placement)
    asked = [entry for entry in log if entry[0] in ("optimize_bet_placement", "find_best_combination")]
    if plan == "Old way":
        assert asked == [op("optimize_bet_placement", C, T, CUR, 5, 5, VER), op("find_best_combination", C, T, CUR, 1, VER)]
    else:
        assert asked == [op("optimize_bet_placement", C, T, CUR, 5, 5, VER)] * 2


@pytest.mark.parametrize("falsy", [False, 0, None, "", []])
def test_falsy_betting_answer_still_settles_and_pauses(play, host, falsy):
    host.script.update(
        max_bets=[LIMITS, (0, 0, 0, 0, 0), (0, 0, 0, 0, 0)],
        can_I_bet=can_I_bet([falsy]),
        bet_time_closed=[falsy],
    )
    play(liveStats=False)
    assert host.log[1:6] == [
        op("is_light", C, T),
        op("max_bets", C, T), op("can_I_bet", C, T, 3), op("bet_time_closed", C, T), op("time.sleep", 1),
    ]
    # The second test of the table limit stops the loop with no bet made.
    assert host.calls("save_balance") == [op("save_balance", [0]), op("save_balance", [100])]
    assert host.calls("save_data")[0][1][0][6:8] == [100, "Table Limit"]


# The double street left open, its six-line spots left out, and its numbers, which lose like 0.
OPEN_STREETS = [
    (1, (3, 5, 7, 9, 11), range(1, 7)),
    (2, (1, 5, 7, 9, 11), range(7, 13)),
    (3, (1, 3, 7, 9, 11), range(13, 19)),
    (4, (1, 3, 5, 9, 11), range(19, 25)),
    (5, (1, 3, 5, 7, 11), range(25, 31)),
    (6, (1, 3, 5, 7, 9), range(31, 37)),
]


@pytest.mark.parametrize(("number", "positions", "open_numbers"), OPEN_STREETS)
def test_open_street_is_left_out_and_its_numbers_lose(vandrel, play, host, number, positions, open_numbers):
    outcomes = {}
    for pocket in range(37):
        host.reset()
        host.script["max_bets"] = LIMITS
        script_one_spin(host, pocket)
        play(number=number, goal=1, max_loss=5, liveStats=False)
        assert [args[2] for _, args, _ in host.calls("click_on_six")] == list(positions)
        outcomes[pocket] = host.calls("save_data")[0][1][0][6:8]
    assert outcomes == {p: [95, "Lost"] if p == 0 or p in open_numbers else [101.0, "Won"] for p in range(37)}


def run_spins(host, pockets):
    """Every pass bets (when the stop rules allow) and its spin is judged at once."""
    host.script.update(
        can_I_bet=lambda *args: True,
        bet_time_closed=True,
        optimize_bet_placement=lambda *args: "Old way",
        find_best_combination=lambda *args: {1: 1},
        result_check=list(pockets),
        format_time=lambda seconds: "the duration",
    )


@pytest.mark.parametrize(
    ("changes", "limits", "pockets", "balance", "word"),
    [
        # goal already met: no pass
        (dict(goal=0), [], [], 100, "Won"),
        # in profit (40 stage-1 wins), then two losses: stage 3 needs 70 + 125
        (dict(goal=50, max_loss=30), [LIMITS] * 42, [20] * 40 + [0, 0], 110.0, "Lost"),
        # after a loss the next per-street stake, 5, is above the table's limit of 4; asked again at the close
        (dict(goal=50), [LIMITS, (0, 0, 0, 0, 4), (0, 0, 0, 0, 4)], [0], 95, "Table Limit"),
        # the first total stake is beyond the loss limit: no bet, the balance never moved
        (dict(max_loss=4), [LIMITS], [], 100, "Tied"),
        (dict(max_loss=4), [(0, 0, 0, 0, 0.5)], [], 100, "Table Limit"),
    ],
    ids=["won", "lost-in-profit", "table-limit", "tied", "table-limit-without-bet"],
)
def test_outcome_record_and_report(play, host, changes, limits, pockets, balance, word):
    run_spins(host, pockets)
    host.script["max_bets"] = list(limits)
    play(liveStats=False, **changes)
    args = {**ARGS, **changes}
    assert host.script["max_bets"] == [] and host.script["result_check"] == []
    assert typed(host.calls("save_data")) == typed([op(
        "save_data", ["05/03/2024", C, "Vandrel", 1, 100, args["goal"], balance, word, "the duration"])])
    assert typed(host.calls("send_email")) == typed([op(
        "send_email", C, T, TO, word, CUR, 1, 100, balance, args["goal"], "the duration", "Vandrel", from_addr=SENDER)])
    spins, balances = (args[0] for _, args, _ in host.calls("save_balance"))
    assert spins == list(range(len(pockets) + 1)) and balances[-1] == balance


# A loss floor under zero (max loss 100 above the balance): the next total stake must still be at most the
# balance. Stage 1 stakes 5 units and loses; the stage-2 stake of 25 units is placed when it equals the balance
# left, and not when it is one cent (or one unit) more, which ends the session "Lost", not "Tied".
@pytest.mark.parametrize(
    ("base_unit", "initial_balance", "balances"),
    [
        (1, 30, [30, 25, 0]),
        (1, 29, [29, 24]),
        (0.2, 6.0, [6.0, 5.0, 0.0]),
        (0.2, 5.99, [5.99, 4.99]),
        (Fraction(1, 5), Fraction(6), [Fraction(6), Fraction(5), Fraction(0)]),
        (Fraction(1, 5), Fraction(599, 100), [Fraction(599, 100), Fraction(499, 100)]),
    ],
    ids=["int-equal", "int-one-more", "float-equal", "float-one-cent-more", "fraction-equal", "fraction-one-cent-more"],
)
def test_no_stake_beyond_the_balance_below_a_negative_loss_floor(play, host, base_unit, initial_balance, balances):
    bets = len(balances) - 1
    run_spins(host, [0] * bets)
    host.script["max_bets"] = [LIMITS] * bets
    play(base_unit=base_unit, initial_balance=initial_balance, goal=50, max_loss=100, liveStats=False)
    # the table is asked only in the passes whose first two rules hold, each of which bets
    assert host.script["max_bets"] == [] and host.script["result_check"] == []
    totals = [args[4] for _, args, _ in host.calls("optimize_bet_placement")]
    assert totals == [round(5**stage * base_unit, 2) for stage in range(1, bets + 1)]
    spins, series = (args[0] for _, args, _ in host.calls("save_balance"))
    assert [(type(b), b) for b in series] == [(type(b), b) for b in balances]
    record = host.calls("save_data")[0][1][0]
    assert record[6:8] == [balances[-1], "Lost"] and type(record[6]) is type(balances[-1])


@pytest.mark.parametrize(("seconds", "whole"), [(59.9, 59), (60.0, 60), (0.4, 0)])
def test_duration_is_cut_to_whole_seconds_and_includes_the_light_wait(play, host, clock, seconds, whole):
    host.script["is_light"] = lambda casino, table: clock.advance(seconds)
    play(goal=0, liveStats=False)
    assert typed(host.calls("format_time")) == typed([op("format_time", whole)])


@pytest.mark.parametrize(
    ("day", "text"),
    [(datetime.datetime(2024, 3, 5, 23, 59), "05/03/2024"), (datetime.datetime(1999, 12, 31), "31/12/1999")],
)
def test_record_date(play, host, today, day, text):
    today.value = day
    play(goal=0, liveStats=False)
    assert host.calls("datetime.now") == [op("datetime.now")]
    assert host.calls("save_data")[0][1][0][0] == text


# set-up


@pytest.mark.parametrize(
    ("answers", "wait"),
    [
        ([False], [op("is_light", C, T)]),
        ([0, True], [op("is_light", C, T)]),
        (
            [True, "yes", 1, False],
            [op("is_light", C, T), op("mute", C, T), op("speak_message"), op("time.sleep", 7), op("speak_message")]
            + [op("is_light", C, T)] * 3,
        ),
    ],
)
def test_light_wait(play, host, answers, wait):
    host.script["is_light"] = answers
    play(goal=0, liveStats=False)
    assert host.log[: names().index("time.time", 1)] == [op("time.time"), *wait]


@pytest.fixture
def form_file(tmp_path, monkeypatch):
    """The host's saved form data, in the per-user folder that APPDATA names."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Pallomar"
    folder.mkdir()
    return folder / "form_data.txt"


def test_number_zero_takes_the_open_street_from_the_form_file_and_empties_it(play, host, form_file):
    form_file.write_text(json.dumps({"strategy": "Vandrel", "option_menu_DS_vandrel": "6"}))
    script_one_spin(host, 31)
    play(number=0, goal=1, max_loss=5, liveStats=False)
    assert [args[2] for _, args, _ in host.calls("click_on_six")] == [1, 3, 5, 7, 9]
    assert host.calls("can_I_bet")[0] == op("can_I_bet", C, T, 6)
    assert host.calls("save_data")[0][1][0][6:8] == [95, "Lost"]
    assert form_file.stat().st_size == 0


def test_empty_form_file_is_read_until_the_host_writes_it(vandrel, play, host, form_file, monkeypatch):
    form_file.write_text("")
    reads = []
    read = vandrel.read_data_from_file

    def host_writes_on_third_read(path):
        reads.append((path, form_file.stat().st_size))
        if len(reads) == 3:
            form_file.write_text('{"option_menu_DS_vandrel": "2"}')
        return read(path)

    monkeypatch.setattr(vandrel, "read_data_from_file", host_writes_on_third_read)
    play(number=0, goal=0, liveStats=False)
    assert reads == [(str(form_file), 0)] * 3
    # The values that ended the wait stay for the host.
    assert form_file.read_text() == '{"option_menu_DS_vandrel": "2"}'
    assert host.calls("can_I_bet") == []


def test_form_data_functions_are_taken_from_the_namespace(vandrel, play, host, form_file, monkeypatch):
    form_file.write_text("{}")
    seen = []
    monkeypatch.setattr(vandrel, "process_data", lambda data: seen.append(data) or "41")
    script_one_spin(host, 20)
    play(number=0, goal=1, max_loss=5, liveStats=False)
    assert seen == [{}]
    assert host.calls("can_I_bet")[0] == op("can_I_bet", C, T, 4)


def test_missing_form_file_fails_after_making_the_folder(play, host, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        play(number=0)
    assert (tmp_path / "Pallomar").is_dir()
    assert not (tmp_path / "Pallomar" / "form_data.txt").exists()
    assert host.log == []


@pytest.mark.parametrize(
    ("content", "error", "message"),
    [
        ("{}", TypeError, "'NoneType' object is not subscriptable"),
        ('{"option_menu_DS_vandrel": ""}', IndexError, "string index out of range"),
        ('{"option_menu_DS_vandrel": "x"}', ValueError, "invalid literal for int() with base 10: 'x'"),
    ],
)
def test_unusable_form_value_fails_before_the_session_starts(play, host, form_file, content, error, message):
    form_file.write_text(content)
    with pytest.raises(error) as excinfo:
        play(number=0)
    assert str(excinfo.value) == message
    assert traceback.extract_tb(excinfo.tb)[-1].name == "Vandrel.Vandrel_Strategy"
    assert host.log == []
    assert form_file.stat().st_size == 0


# failures


class HostFailure(Exception):
    pass


@pytest.mark.parametrize(
    "name",
    [
        "time.time", "is_light", "mute", "speak_message", "time.sleep", "LiveGraph", "LiveGraph.update_graph",
        "LiveGraph.keep_alive", "max_bets", "can_I_bet", "optimize_bet_placement", "find_best_combination",
        "click_at_base_unit", "click_on_six", "click_at_double", "click_at_repeat", "bet_time_closed",
        "result_check", "format_time", "datetime.now", "save_balance", "save_data",
    ],
)
def test_failing_step_propagates_with_no_record(play, host, name):
    script_full_session(host)
    failure = HostFailure(name)

    def fail(*args, **kwargs):
        raise failure

    host.script[name] = fail
    with pytest.raises(HostFailure) as excinfo:
        play()
    assert excinfo.value is failure
    assert names()[-1] == name
    assert "send_email" not in names() and "LiveGraph.run" not in names()
    assert name == "save_data" or "save_data" not in names()
    entries = [entry for entry in traceback.extract_tb(excinfo.tb) if entry.name == "Vandrel.Vandrel_Strategy"]
    assert len(entries) == 1
    assert entries[0].filename.startswith("vandrel/session") and entries[0].filename.endswith(".cpp")


@pytest.mark.parametrize(
    ("second_plan", "error", "message"),
    [
        (([1], [0], [0]), ValueError, "too many values to unpack (expected 2)"),
        (([1],), ValueError, "not enough values to unpack (expected 2, got 1)"),
        (5, TypeError, "cannot unpack non-iterable int object"),
        (([1, 1], [0]), IndexError, "list index out of range"),
        (([1], [1.5]), TypeError, "'float' object cannot be interpreted as an integer"),
    ],
)
def test_unusable_plan_fails_the_session(play, host, second_plan, error, message):
    script_one_spin(host, 20)
    host.script["optimize_bet_placement"] = [([1], [0]), second_plan]
    with pytest.raises(error) as excinfo:
        play(goal=1)
    assert str(excinfo.value) == message
    assert traceback.extract_tb(excinfo.tb)[-1].name == "Vandrel.Vandrel_Strategy"
    assert "bet_time_closed" not in names() and "save_data" not in names()


def test_failing_send_email_leaves_the_record_stored(play, host):
    script_full_session(host)
    host.script["send_email"] = lambda *args, **kwargs: 1 / 0
    with pytest.raises(ZeroDivisionError):
        play()
    assert typed(host.log) == typed(FULL_LOG[:-1])


# the decisions on a stake that is not positive, an open street outside 1 to 6, spins without a bet, and the sender


BOUND = "1407374883553.28 in magnitude (2**47 hundredths, past which cents are not kept exactly)"


@pytest.mark.parametrize(
    ("changes", "message"),
    [
        *(({"base_unit": b}, "base_unit must be positive") for b in [0, 0.0, -1, -0.5, float("nan")]),
        ({"base_unit": float("inf")}, "base_unit must be a finite number, got inf"),
        ({"initial_balance": float("nan")}, "initial_balance must be a finite number, got nan"),
        ({"goal": float("-inf")}, "goal must be a finite number, got -inf"),
        ({"initial_balance": 10**17}, f"initial_balance must be below {BOUND}, got 100000000000000000"),
        ({"max_loss": -1e13}, f"max_loss must be below {BOUND}, got -10000000000000.0"),
        ({"base_unit": 2**47}, f"base_unit must be below {BOUND}, got 140737488355328"),
    ],
)
def test_amounts_the_session_cannot_play_are_refused(play, host, form_file, changes, message):
    form_file.write_text('{"option_menu_DS_vandrel": "3"}')
    with pytest.raises(ValueError) as excinfo:
        play(**changes, number=0)
    assert str(excinfo.value) == message
    assert traceback.extract_tb(excinfo.tb)[-1].name == "Vandrel.Vandrel_Strategy"
    assert host.log == []
    assert form_file.read_text() == '{"option_menu_DS_vandrel": "3"}'


def test_base_unit_that_cannot_be_compared_fails_as_python_would(play, host):
    with pytest.raises(TypeError) as excinfo:
        play(base_unit="1")
    assert str(excinfo.value) == "'>' not supported between instances of 'str' and 'int'"
    assert host.log == []


@pytest.mark.parametrize("number", [7, -1, 2.5, "3", None])
def test_open_street_outside_one_to_six_is_refused(play, host, number):
    with pytest.raises(ValueError) as excinfo:
        play(number=number)
    assert str(excinfo.value) == f"the double street to leave open must be 1 to 6, got {number!r}"
    assert host.log == []


@pytest.mark.parametrize(("saved", "number"), [("7", 7), ("0", 0), ("9x", 9)])
def test_saved_open_street_outside_one_to_six_is_refused_after_reading(play, host, form_file, saved, number):
    form_file.write_text(json.dumps({"option_menu_DS_vandrel": saved}))
    with pytest.raises(ValueError) as excinfo:
        play(number=0)
    assert str(excinfo.value) == f"the double street to leave open must be 1 to 6, got {number}"
    assert host.log == []
    assert form_file.stat().st_size == 0


@pytest.mark.parametrize(("number", "positions"), [(3.0, COVERED_3), (True, (3, 5, 7, 9, 11))])
def test_open_street_equal_to_one_of_one_to_six_is_accepted(play, host, number, positions):
    script_one_spin(host, 20)
    play(number=number, goal=1, liveStats=False)
    assert [args[2] for _, args, _ in host.calls("click_on_six")] == list(positions)
    assert host.calls("save_data")[0][1][0][6:8] == [101.0, "Won"]


def test_result_before_the_first_bet_is_not_judged(play, host):
    host.script.update(
        can_I_bet=can_I_bet(betting=[False, True], result=[True, True]),
        bet_time_closed=True,
        optimize_bet_placement=["Old way"],
        find_best_combination=[{1: 1}],
        result_check=[20],
    )
    play(goal=1, liveStats=False)
    assert host.log[2:8] == [
        op("max_bets", C, T), op("can_I_bet", C, T, 3), op("bet_time_closed", C, T), op("can_I_bet", C, T),
        op("time.sleep", 1), op("max_bets", C, T),
    ]
    # The first bet is still a stage-1 bet, and its win counts.
    assert host.calls("optimize_bet_placement") == [op("optimize_bet_placement", C, T, CUR, 5, 5, VER)]
    assert host.calls("save_data")[0][1][0][6:8] == [101.0, "Won"]


def test_spin_readable_for_two_passes_is_judged_once(play, host):
    host.script.update(
        can_I_bet=can_I_bet(betting=[True, False, True], result=[True, True, True]),
        bet_time_closed=True,
        optimize_bet_placement=["Old way", "Old way"],
        find_best_combination=[{1: 1}, {5: 1}],
        result_check=[0, 20],
    )
    # The table's limit stops the session once the stage-2 bet has won back the loss.
    host.script["max_bets"] = [LIMITS] * 3 + [(0, 0, 0, 0, 0)] * 2
    play(goal=50, liveStats=False)
    # The second pass reads the same spin again: no judgement, so the next bet is stage 2 (debit 25), not 3.
    assert [args[3] for _, args, _ in host.calls("find_best_combination")] == [1, 5]
    assert host.calls("result_check") == [op("result_check", C, T, 1)] * 2
    assert host.calls("save_data")[0][1][0][6:8] == [100.0, "Table Limit"]


@pytest.mark.parametrize(
    ("setting", "sender"),
    [(None, SENDER), ("", SENDER), ("reports@casino.example", "reports@casino.example")],
)
def test_report_sender_setting(play, host, monkeypatch, setting, sender):
    if setting is not None:
        monkeypatch.setenv("VANDREL_REPORT_SENDER", setting)
    play(goal=0, liveStats=False)
    assert [kwargs for _, _, kwargs in host.calls("send_email")] == [{"from_addr": sender}]


# binding


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((C, T, CUR, 1, 100, 2, 100, 3, TO, VER), {}, "Vandrel_Strategy() takes exactly 11 positional arguments (10 given)"),
        ((C, T, CUR, 1, 100, 2, 100, 3, TO, VER), {"liveStats": True, "livestats": True}, "Vandrel_Strategy() got an unexpected keyword argument 'livestats'"),
        ((C, T, CUR, 1, 100, 2, 100, 3, TO, VER, True), {"casino": C}, "Vandrel_Strategy() got multiple values for keyword argument 'casino'"),
    ],
)
def test_refused_arguments_touch_nothing(vandrel, play, host, args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        vandrel.Vandrel_Strategy(*args, **kwargs)
    assert str(excinfo.value) == message
    entry = traceback.extract_tb(excinfo.tb)[-1]
    assert (entry.name, entry.filename) == ("Vandrel.Vandrel_Strategy", "vandrel/session/session.cpp")
    assert host.log == []


# references


class QuietWindow:
    def __init__(self, *args):
        pass

    def update_graph(self, *args):
        pass

    def keep_alive(self):
        pass

    def run(self):
        pass


class QuietTable:
    """A table that answers every question at once and records nothing."""

    def __init__(self):
        self.pockets = []

    def result_check(self, casino, table, one):
        return self.pockets.pop(0)

    def optimize_bet_placement(self, casino, table, currency, streets, total, version):
        return "Old way" if total == 5 else ([2.5, 0], [0, 1])

    def __getattr__(self, name):
        answers = {"is_light": False, "max_bets": LIMITS, "can_I_bet": True, "bet_time_closed": True,
                   "find_best_combination": {1: 2}, "format_time": "the duration"}
        return lambda *args, **kwargs: answers.get(name)


def test_sessions_do_not_leak(vandrel, monkeypatch):
    import gc
    import sys
    import types

    table = QuietTable()
    monkeypatch.setattr(vandrel, "Rotamat", table)
    monkeypatch.setattr(vandrel, "Live_Graph", types.SimpleNamespace(LiveGraph=QuietWindow))
    monkeypatch.setattr(vandrel, "time", types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None))
    calls = 300

    def sessions():
        for _ in range(calls // 2):
            # lost on 0, won at stage 2 by the plan, won at stage 1, won again by the repeat
            table.pockets[:] = [0, 22, 5, 36]
            vandrel.Vandrel_Strategy(**ARGS)
            # a failure in the middle of the session: the stage-2 spin cannot be read
            table.pockets[:] = [0]
            try:
                vandrel.Vandrel_Strategy(**ARGS)
            except IndexError:
                pass
        gc.collect()
        return len(gc.get_objects()), sys.getallocatedblocks()

    later = []
    # Warm-up: the first rounds fill the runtime's caches.
    sessions()
    objects, blocks = sessions()
    for _ in range(3):
        later.append(sessions())
    assert [count for count, _ in later] == [objects] * 3
    # Tuples of numbers and strings leave the collector's sight, so count memory blocks too: caches settle
    # within a few blocks, while one object kept per call would add `calls` blocks per round.
    assert later[-1][1] - blocks < calls


# Known answers, made step by step with Python's own float arithmetic and round(x, 2): won, lost, won at
# stage 2, then stopped by the table's limit. A missing round() shows in the last digits.
@pytest.mark.parametrize(
    ("base_unit", "initial_balance", "balances", "stakes", "plans"),
    [
        (0.03, 10, [10, 10.03, 9.88, 10.03], [0.15, 0.75], [(0.15, 0.03), (0.75, 0.15)]),
        (0.07, 12.34, [12.34, 12.41, 12.06, 12.41], [0.35, 1.75], [(0.35, 0.07), (1.75, 0.35)]),
    ],
)
def test_fractional_amounts_are_rounded_as_python_rounds(play, host, base_unit, initial_balance, balances, stakes, plans):
    run_spins(host, [20, 0, 20])
    host.script["max_bets"] = [LIMITS] * 3 + [(0, 0, 0, 0, 0)] * 2
    play(base_unit=base_unit, initial_balance=initial_balance, goal=50)
    assert typed(host.calls("save_balance")[1][1][0]) == typed(balances)
    assert typed([args[3] for _, args, _ in host.calls("LiveGraph.update_graph")[1:-1]]) == typed(stakes)
    totals = [args[4] for _, args, _ in host.calls("optimize_bet_placement")]
    per_street = [args[3] for _, args, _ in host.calls("find_best_combination")]
    assert typed(list(zip(totals, per_street))) == typed(plans)


# a bet that is still on the table when a stop rule fails


def slow_table(host, pockets, limits=None):
    """A table where each spin takes two passes: bets may be placed in the first, the spin shows in the
    second. Passes are counted by bet_time_closed, which every pass asks once, waiting or not."""
    passes = []

    def can_I_bet(*args):
        return len(args) == 2 or len(passes) % 2 == 0

    def bet_time_closed(casino, table):
        passes.append(None)
        return len(passes) % 2 == 0

    host.script.update(
        can_I_bet=can_I_bet,
        bet_time_closed=bet_time_closed,
        optimize_bet_placement=lambda *args: "Old way",
        find_best_combination=lambda casino, table, currency, amount, version: {amount: 1},
        result_check=list(pockets),
        format_time=lambda seconds: "the duration",
    )
    if limits is not None:
        host.script["max_bets"] = list(limits)


def slow_bet(stake, balance):
    """A bet of `stake` per street by chips, placed in a pass whose spin does not show yet."""
    return [
        op("max_bets", C, T), op("can_I_bet", C, T, 3),
        op("optimize_bet_placement", C, T, CUR, 5, 5 * stake, VER), op("find_best_combination", C, T, CUR, stake, VER),
        chip(stake, balance), *six_lines(COVERED_3), op("bet_time_closed", C, T), op("time.sleep", 1),
    ]


def judged(*rules):
    """A pass that places nothing and judges the spin: `rules` are the stop rules' host calls."""
    return [*rules, op("bet_time_closed", C, T), op("can_I_bet", C, T), op("result_check", C, T, 1), op("time.sleep", 1)]


def report(word, balance, goal=50):
    return [
        op("save_data", ["05/03/2024", C, "Vandrel", 1, 100, goal, balance, word, "the duration"]),
        op("send_email", C, T, TO, word, CUR, 1, 100, balance, goal, "the duration", "Vandrel", from_addr=SENDER),
    ]


def test_last_affordable_bet_is_judged_before_the_session_ends(play, host):
    # Stage 1 loses on 0; the stage-2 bet of 25 leaves 70, the loss floor, so the loss-floor rule fails
    # while that bet is on the table, and the next pass only settles it: 0 again, and the session is lost.
    slow_table(host, [0, 0])
    play(goal=50, max_loss=30, liveStats=False)
    assert typed(host.log[2:]) == typed([
        *slow_bet(1, 100),
        *judged(op("max_bets", C, T), op("can_I_bet", C, T, 3)),
        *slow_bet(5, 95),
        # the waiting pass: the first two rules are tested, the first one that fails stops the test, so the
        # table is not asked; no betting question, no point on the series, no graph
        *judged(),
        op("time.time"), op("format_time", 5), op("datetime.now"),
        op("save_balance", [0, 1, 2]), op("save_balance", [100, 95, 70]),
        *report("Lost", 70),
    ])


@pytest.mark.parametrize(
    ("goal", "pockets", "limits", "balances", "word"),
    [
        # the stage-2 spin wins back the loss: the session bets on from stage 1 and reaches a goal of 1
        (1, [0, 20, 20], None, [100, 95, 100.0, 101.0], "Won"),
        # lost with the stake of the next stage beyond the loss floor
        (50, [0, 0], None, [100, 95, 70], "Lost"),
        # the table's limit falls below the stage-1 stake while that bet waits: the spin is still judged,
        # and the table is asked in the waiting pass as well
        (50, [20], [LIMITS, (0, 0, 0, 0, 0.5), (0, 0, 0, 0, 0.5), (0, 0, 0, 0, 0.5)], [100, 101.0], "Table Limit"),
        (50, [0], [LIMITS, (0, 0, 0, 0, 0.5), (0, 0, 0, 0, 0.5), (0, 0, 0, 0, 0.5)], [100, 95], "Table Limit"),
        # ... and rises again before the next pass that may bet: a win lets the session go on to its goal
        (2, [20, 20], [LIMITS, (0, 0, 0, 0, 0.5), LIMITS, LIMITS], [100, 101.0, 102.0], "Won"),
    ],
    ids=["won-bets-on", "lost", "limit-falls-won", "limit-falls-lost", "limit-falls-and-rises"],
)
def test_waiting_bet_outcomes(play, host, goal, pockets, limits, balances, word):
    slow_table(host, pockets, limits)
    play(goal=goal, max_loss=30, liveStats=False)
    # every scripted spin was judged, every table answer used, and the record and the report carry the
    # balance after the last judged spin
    assert host.script["result_check"] == [] and host.script["max_bets"] in ([], LIMITS)
    assert typed(host.calls("save_balance")) == typed(
        [op("save_balance", list(range(len(pockets) + 1))), op("save_balance", balances)])
    assert typed(host.calls("save_data") + host.calls("send_email")) == typed(report(word, balances[-1], goal))


# the amounts of a placement plan


class UnroundableUnit(float):
    """A base unit that cannot be rounded; products with it are plain floats."""

    def __round__(self, digits=None):
        raise ArithmeticError("cannot round this unit")


def test_unroundable_base_unit_fails_before_the_plan_is_asked_for(play, host):
    script_one_spin(host, 20)
    with pytest.raises(ArithmeticError) as excinfo:
        play(base_unit=UnroundableUnit(1), goal=1)
    assert str(excinfo.value) == "cannot round this unit"
    entries = [entry for entry in traceback.extract_tb(excinfo.tb) if entry.name == "Vandrel.Vandrel_Strategy"]
    assert [entry.filename for entry in entries] == ["vandrel/session/session_loop.cpp"]
    assert names()[-2:] == ["max_bets", "can_I_bet"]
    assert "save_data" not in names()


@pytest.mark.parametrize(
    "plans",
    [["Old way", "Old way"], ["Old way", ([5], [0]), ([5], [0])], [([1], [0]), ([1], [0]), "Old way"]],
    ids=["chips", "chips-then-plan", "plan-then-chips"],
)
def test_plan_amounts_are_rounded_left_to_right_before_the_plan(vandrel, play, host, monkeypatch, plans):
    def recording_round(number, digits):
        host.record("round", (number, digits), {})
        return round(number, digits)

    # `round` is looked up in the module's namespace before the built-ins.
    monkeypatch.setattr(vandrel, "round", recording_round, raising=False)
    host.script.update(
        can_I_bet=can_I_bet([True, True], [True, True]),
        bet_time_closed=True,
        optimize_bet_placement=plans,
        find_best_combination=lambda casino, table, currency, amount, version: {amount: 1},
        result_check=[0, 20],
    )
    host.script["max_bets"] = [LIMITS, LIMITS, (0, 0, 0, 0, 0), (0, 0, 0, 0, 0)]
    play(goal=50, liveStats=False)
    log = host.log
    asked = [i for i, entry in enumerate(log) if entry == op("can_I_bet", C, T, 3)]
    planned = [log[i : names().index("optimize_bet_placement", i) + 1] for i in asked]
    # Python's place(round(total, 2), round(per_street, 2)): both arguments, left to right, then the plan.
    assert typed(planned) == typed([
        [op("can_I_bet", C, T, 3), op("round", 5, 2), op("round", 1, 2), op("optimize_bet_placement", C, T, CUR, 5, 5, VER)],
        [op("can_I_bet", C, T, 3), op("round", 25, 2), op("round", 5, 2), op("optimize_bet_placement", C, T, CUR, 5, 25, VER)],
    ])
