"""Vandrel_Odds, the exact chance for a host: its answer against the Python elimination, its named result,
its refusals with their messages, one module object per process, and no leaks."""

import gc
import re
import signal
import subprocess
import sys
import threading
from fractions import Fraction
from pathlib import Path

import pytest

import Vandrel_Odds

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import exact_odds  # noqa: E402

MANY = 10**7


@pytest.mark.parametrize(
    "setting",
    [(1, 100, 50, 50), (0.5, 200, 20, 100), (0.033, 100, 10, 50), (1, 50, 20, 100), (2, 100, 0, 50), (1, 100, 1, 4)],
)
def test_agrees_with_the_elimination(setting):
    reference = exact_odds.exact_chance(*setting)
    answer = Vandrel_Odds.exact_chance(*setting, MANY)
    assert answer.states == reference.states and type(answer.states) is int
    assert answer.chance == pytest.approx(reference.chance, rel=1e-12, abs=1e-300)
    assert answer.expected_rounds == pytest.approx(reference.expected_rounds, rel=1e-12, abs=1e-300)


def test_the_result_is_a_named_tuple_of_three():
    answer = Vandrel_Odds.exact_chance(base_unit=1, initial_balance=100, goal=1, max_loss=50, max_states=10)
    assert isinstance(answer, Vandrel_Odds.ExactChance) and isinstance(answer, tuple)
    chance, rounds, states = answer
    assert (chance, rounds, states) == (answer.chance, answer.expected_rounds, answer.states)
    # two states by value, and the int twins of both, as Python keys them
    assert states == 4 and type(chance) is type(rounds) is float
    # P = W / (1 - L*W) for the cycle of a loss and a win back to 100.0
    assert chance == pytest.approx(float(Fraction(30, 37) / (1 - Fraction(7, 37) * Fraction(30, 37))), rel=1e-15)


@pytest.mark.parametrize(
    ("args", "kind", "message"),
    [
        ((1, 100, 50, 50, 101), Vandrel_Odds.TooManyStates,
         "exact_chance(): this setting has more than 101 reachable states (a larger max_states may take it)"),
        # each amount within the bound, the goal's balance past the kernel's range
        ((1, 1.4e12, 1e12, 1.4e12, MANY), Vandrel_Odds.OutOfRange,
         r"exact_chance\(\): this setting is outside what the solver counts exactly in whole cents \(a base unit above 0,"
         r" every balance within \d{10,}, at most 22 stages\)"),
        ((0, 100, 50, 50, MANY), Vandrel_Odds.OutOfRange, None),
        ((Fraction(1), 100, 50, 50, MANY), TypeError, "exact_chance() argument 'base_unit' must be int or float, not Fraction"),
        ((1, True, 50, 50, MANY), TypeError, "exact_chance() argument 'initial_balance' must be int or float, not bool"),
        ((1, 100, float("nan"), 50, MANY), ValueError,
         "exact_chance() argument 'goal' must be a finite float or an int of at most 2**53 in magnitude"),
        ((1, 100, 50, float("inf"), MANY), ValueError,
         "exact_chance() argument 'max_loss' must be a finite float or an int of at most 2**53 in magnitude"),
        ((1, 100, 50, 50, 0), ValueError, "exact_chance() argument 'max_states' must be at least 1"),
        ((1, 100, 50, 50, 10.0), TypeError, "exact_chance() argument 'max_states' must be int, not float"),
        ((1, 100, 50, 50), TypeError, "exact_chance() takes exactly 5 positional arguments (4 given)"),
    ],
)
def test_refusals(args, kind, message):
    with pytest.raises(kind) as excinfo:
        Vandrel_Odds.exact_chance(*args)
    # The range's bound is the kernel's, in whole units: matched, not pasted.
    assert message is None or re.fullmatch(message if kind is Vandrel_Odds.OutOfRange else re.escape(message),
                                           str(excinfo.value))


def test_both_refusals_are_value_errors():
    assert issubclass(Vandrel_Odds.TooManyStates, ValueError) and issubclass(Vandrel_Odds.OutOfRange, ValueError)


# More states than 2**48 bytes hold at 24 bytes each: past any machine's memory.
MEMORY_LIMIT = 2**48 // 24


def test_a_limit_up_to_what_memory_could_hold_is_taken():
    assert Vandrel_Odds.exact_chance(1, 100, 50, 50, MEMORY_LIMIT).states == 102


@pytest.mark.parametrize("max_states", [MEMORY_LIMIT + 1, 2**63, 2**80, 10**40])
def test_a_limit_past_what_memory_could_hold_is_refused(max_states):
    with pytest.raises(ValueError) as excinfo:
        Vandrel_Odds.exact_chance(1, 100, 50, 50, max_states)
    assert str(excinfo.value) == (
        f"exact_chance() argument 'max_states' must be at most {MEMORY_LIMIT}: more states than that, at 24 bytes"
        " each, are past the 2**48 bytes any machine can address"
    )


class Polls:
    """The module's poll hook: counts the polls, and at poll number `stop` raises what `stop_with` does."""

    def __init__(self, stop=None, stop_with=lambda: signal.raise_signal(signal.SIGINT)):
        self.count = 0
        self.stop = stop
        self.stop_with = stop_with

    def __call__(self):
        self.count += 1
        if self.count == self.stop:
            self.stop_with()


@pytest.fixture
def polls(monkeypatch):
    hook = Polls()
    monkeypatch.setattr(Vandrel_Odds, "_poll_hook", hook, raising=False)
    return hook


@pytest.mark.parametrize(
    "setting",
    [
        (2, 100, 1e12, 100),  # the ladder
        (0.033, 1000, 1e11, 500),  # a general chain
        (0.01, 1e11, 1e11, 100),
        (0.033, 10**6, 1e11, 10**6),
    ],
)
def test_too_many_states_are_known_before_any_work(polls, setting):
    with pytest.raises(Vandrel_Odds.TooManyStates):
        Vandrel_Odds.exact_chance(*setting, MANY)
    # no poll: not one row or level was visited
    assert polls.count == 0


@pytest.mark.parametrize(
    "setting", [(0.033, 1000, 100, 500), (1, 1000, 20000, 500)], ids=["general", "ladder"]
)
def test_an_interrupt_reaches_a_long_solve(polls, setting):
    polls.stop = 3
    with pytest.raises(KeyboardInterrupt):
        Vandrel_Odds.exact_chance(*setting, MANY)
    assert polls.count == 3
    # the module is left as it was: the same solve, without the interrupt, answers
    polls.stop = None
    answer = Vandrel_Odds.exact_chance(*setting, MANY)
    # a poll every 4096 rows or levels at most
    assert polls.count - 3 >= answer.states // (4096 * 22)


@pytest.mark.parametrize(
    "solve", [Vandrel_Odds.session_profile, Vandrel_Odds.final_balances], ids=["profile", "final balances"]
)
def test_an_interrupt_reaches_a_long_general_elimination(polls, solve):
    setting = (0.033, 1000, 100, 500)
    polls.stop = 3
    with pytest.raises(KeyboardInterrupt):
        solve(*setting, MANY)
    assert polls.count == 3
    # the same solve, without the interrupt, runs to its end, polled on the way
    polls.stop = None
    solve(*setting, MANY)
    assert polls.count > 3
    # too many states are known before any work: no poll
    before = polls.count
    with pytest.raises(Vandrel_Odds.TooManyStates):
        solve(2, 100, 1e12, 100, MANY)
    assert polls.count == before


def test_an_exception_of_the_hook_ends_the_solve(polls):
    polls.stop, polls.stop_with = 1, lambda: 1 / 0
    with pytest.raises(ZeroDivisionError):
        Vandrel_Odds.exact_chance(0.033, 1000, 100, 500, MANY)


def test_one_module_object_per_process(monkeypatch):
    first = sys.modules["Vandrel_Odds"]
    monkeypatch.delitem(sys.modules, "Vandrel_Odds")
    import Vandrel_Odds as again

    assert again is first


def test_threads_solve_side_by_side():
    # The solve holds no interpreter lock, so threads may share the module: each gets its own answer.
    answers = {}

    def solve(setting):
        answers[setting] = Vandrel_Odds.exact_chance(*setting, MANY)

    settings = [(0.01, 1000, 100, 500), (1, 100, 50, 50), (0.033, 100, 10, 50)]
    threads = [threading.Thread(target=solve, args=(s,)) for s in settings]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [answers[s] for s in settings] == [Vandrel_Odds.exact_chance(*s, MANY) for s in settings]


@pytest.mark.parametrize(
    "call",
    [lambda: Vandrel_Odds.exact_chance(0.5, 200, 20, 100, MANY), lambda: _refused(1, 100, 50, 50, 5),
     lambda: _refused(1, 1.4e12, 1e12, 1.4e12, MANY), lambda: _refused("1", 100, 50, 50, 5),
     lambda: Vandrel_Odds.session_profile(0.5, 200, 20, 100, MANY),
     lambda: Vandrel_Odds.final_balances(0.5, 200, 20, 100, MANY),
     lambda: Vandrel_Odds.best_base_unit([0, 0.5, 1, 500], 200, 20, 100, MANY),
     lambda: _refused_search([1, "x"], 200, 20, 100, MANY)],
    ids=["solved", "too many states", "out of range", "not a number", "profile", "final balances", "search", "search refused"],
)
def test_no_leaks(call):
    counts = []
    for _ in range(8):
        for _ in range(400):
            call()
        gc.collect()
        counts.append(sys.getallocatedblocks())
    # A leak of one block a call would grow 400 a round.
    assert max(counts[3:]) - min(counts[3:]) < 50, counts


def _refused(*args):
    try:
        Vandrel_Odds.exact_chance(*args)
    except (TypeError, ValueError):
        pass


def _refused_search(*args):
    try:
        Vandrel_Odds.best_base_unit(*args)
    except TypeError:
        pass


def test_the_stub_matches_the_module_and_types_a_client(tmp_path):
    stubtest = subprocess.run([sys.executable, "-m", "mypy.stubtest", "Vandrel_Odds"], capture_output=True, text=True,
                              cwd=tmp_path, timeout=300)
    assert stubtest.returncode == 0, stubtest.stdout + stubtest.stderr
    client = tmp_path / "client.py"
    client.write_text(
        "import Vandrel_Odds\n"
        "answer = Vandrel_Odds.exact_chance(1, 100, 50, 50, 1000)\n"
        "chance: float = answer.chance\n"
        "wrong: str = answer.states\n"
    )
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", str(client)], capture_output=True, text=True,
                             cwd=tmp_path, timeout=300)
    assert checked.returncode == 1
    assert 'client.py:4: error: Incompatible types in assignment (expression has type "int", variable has type "str")' in checked.stdout
