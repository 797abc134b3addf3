"""The exact fast path: the same answers and generator states as the always-correct path and the reference.

Which path ran is seen through the profiler: the always-correct path calls random.py's Random.randint for
every spin, the fast path calls no Python function at all.
"""

import builtins
import random
import signal
import sys
import traceback
import types
from contextlib import contextmanager
from fractions import Fraction

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import kernel_tool
import Vandrel
import vandrel_reference as reference


class Unit(float):
    """Same value, but not an exact float: the fast path leaves it to the always-correct path."""


class Whole(int):
    """The same for ints."""


def slow(value):
    return Whole(value) if isinstance(value, int) else Unit(value)


@contextmanager
def python_randint_calls():
    """Records whether random.py's Random.randint ran (the always-correct path) during the block."""
    code = random.Random.randint.__code__
    seen = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code is code:
            seen.append(True)

    previous = sys.getprofile()
    sys.setprofile(profile)
    try:
        yield seen
    finally:
        sys.setprofile(previous)


def start(seed):
    random.seed(seed)
    random.gauss(0.0, 1.0)  # leaves gauss_next set: the fast path must keep it


def sessions(simulate, seed, args, count):
    """`count` sessions from `seed`: the answers and the whole state of random (gauss_next included)."""
    start(seed)
    answers = [simulate(*args) for _ in range(count)]
    return answers, random.getstate()


base_units = st.one_of(
    st.sampled_from([0.01, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 2.5, 0.3]),
    st.integers(1, 20),
    st.floats(0.001, 20.0),
)
money = st.one_of(st.integers(-20, 1500), st.floats(-20.0, 1500.0), st.decimals(0, 1500, places=3).map(float))


@given(seed=st.integers(0, 2**64), bu=base_units, balance=money, goal=money, max_loss=money)
@example(seed=1, bu=1, balance=100, goal=50, max_loss=50)
@example(seed=2, bu=0.5, balance=200, goal=20, max_loss=100)
# exact ties of round(x, 2) in the start values, and a stake of 1.005 (just below the tie)
@example(seed=3, bu=0.201, balance=100.125, goal=2.675, max_loss=50.375)
# 0.1 + 0.2 style targets that are not hundredths
@example(seed=4, bu=0.1, balance=0.1, goal=0.2, max_loss=0.3)
# a stake that rounds to zero: rounds that move nothing
@example(seed=5, bu=0.0009, balance=10, goal=0.01, max_loss=5)
def test_fast_path_agrees_with_the_slow_path_and_the_reference(seed, bu, balance, goal, max_loss):
    args = (bu, balance, goal, max_loss)
    with python_randint_calls() as seen:
        fast = sessions(Vandrel.Vandrel_Simulator, seed, args, 20)
    assert seen == []
    assert sessions(Vandrel.Vandrel_Simulator, seed, tuple(map(slow, args)), 20) == fast
    assert sessions(reference.simulate, seed, args, 20) == fast


@pytest.mark.parametrize(
    "args",
    [
        (1, 100, 50, 50),
        (0.5, 200, 20, 100),
        (0.1, 100.37, 5.5, 20.01),
        (1, 100, 0, 50),  # no round: 100.0
        (1, 100, 1, 4),  # no round: 0.0
    ],
)
def test_estimate_agrees_with_the_reference(args):
    with python_randint_calls() as seen:
        fast = sessions(Vandrel.Vandrel_Percentage, 11, args, 1)
    assert seen == []
    assert sessions(reference.estimate, 11, args, 1) == fast


def test_estimate_agrees_with_the_slow_path():
    args = (2, 100, 10, 60)
    fast = sessions(Vandrel.Vandrel_Percentage, 12, args, 1)
    with python_randint_calls() as seen:
        assert sessions(Vandrel.Vandrel_Percentage, 12, tuple(map(slow, args)), 1) == fast
    assert seen


def test_search_agrees_with_the_reference(host):
    units = [0.1, 0.2, 0.5, 1, 2, 5, 10]
    host.script["get_base_units"] = [units]
    start(13)
    ours = Vandrel.Vandrel_Optimal_Base_Unit("casino", "table", "EUR", 100, 50, 50), random.getstate()
    start(13)
    theirs = reference.optimal_base_unit(units, 100, 50, 50), random.getstate()
    assert ours == theirs


# Balances, stakes and targets of up to 2^47 hundredths (1407374883553.28) are the kernel's; past them the
# always-correct path plays.
LIMIT = 2**47 / 100


@pytest.mark.parametrize(
    ("args", "fast"),
    [
        ((10**10, 10**12, 10**10, 10**11), True),
        ((10**10, 10**12, 3 * 10**11, 10**11), True),
        ((10**10, 10**12, 5 * 10**11, 10**11), False),  # the goal itself is past the limit
        # the highest balance after a win, target - 0.01 + 1.00, is the limit exactly, then one hundredth past
        ((1, 1407374883552, 0.29, 5), True),
        ((1, 1407374883552, 0.30, 5), False),
        ((1.0, LIMIT - 10, 1.0, 100.0), True),
        ((1.0, LIMIT + 0.01, 1.0, 100.0), False),
        ((1, -(10**10), 10, 9 * 10**8), True),
        ((1, 2**53, 10, 50), False),  # an int a double holds, but far past the limit
        ((1, 2**53 + 1, 10, 50), False),  # an int a double cannot hold
        ((2**60, 100, 10, 50), True),  # no stake can be paid: no round, whatever the size
        ((1e300, 100, 10, 50), True),
        ((0, 100, 10, 50), False),  # zero and negative base units
        ((-1, 100, 10, 50), False),
        ((1, 100, 10**30, 50), False),
        ((1, float("inf"), 10, 50), False),
        ((1, 100, float("nan"), 50), False),
    ],
)
def test_edges_of_the_range(args, fast):
    with python_randint_calls() as seen:
        ours = sessions(Vandrel.Vandrel_Simulator, 21, args, 5)
    assert sessions(reference.simulate, 21, args, 5) == ours
    if fast:
        assert seen == []
    elif sessions(reference.simulate, 21, args, 1)[1] != sessions(lambda *a: None, 21, args, 1)[1]:
        # the always-correct path ran, wherever it drew at all
        assert seen


class Recorder:
    """Wraps a callable and records that it was called."""

    def __init__(self, target, reset=lambda: None):
        self.target = target
        self.called = False
        self.reset = reset

    def __call__(self, *args, **kwargs):
        self.called = True
        return self.target(*args, **kwargs)


def patch_randint(monkeypatch):
    recorder = Recorder(random.randint)
    monkeypatch.setattr(random, "randint", recorder)
    return recorder


def patch_subclass_instance(monkeypatch):
    class Sub(random.Random):
        pass

    sub = Sub(5)
    recorder = Recorder(sub.randint, reset=lambda: sub.seed(5))
    monkeypatch.setattr(random, "randint", recorder)
    return recorder


def patch_class_randrange(monkeypatch):
    recorder = Recorder(random.Random.randrange)
    monkeypatch.setattr(random.Random, "randrange", lambda self, *a: recorder(self, *a))
    return recorder


def patch_instance_getrandbits(monkeypatch):
    recorder = Recorder(random._inst.getrandbits)
    monkeypatch.setattr(random._inst, "getrandbits", recorder, raising=False)
    return recorder


def patch_round(monkeypatch):
    recorder = Recorder(round)
    monkeypatch.setattr(builtins, "round", recorder)
    return recorder


@pytest.mark.parametrize(
    "patch",
    [patch_randint, patch_subclass_instance, patch_class_randrange, patch_instance_getrandbits, patch_round],
)
def test_patched_names_take_the_always_correct_path(monkeypatch, patch):
    recorder = patch(monkeypatch)
    args = (1, 100, 20, 50)
    ours = sessions(Vandrel.Vandrel_Simulator, 31, args, 10)
    assert recorder.called
    recorder.reset()
    assert sessions(reference.simulate, 31, args, 10) == ours
    recorder.called = False
    recorder.reset()
    start(31)
    percentage = Vandrel.Vandrel_Percentage(*args)
    assert recorder.called
    recorder.reset()
    start(31)
    assert percentage == reference.estimate(*args)


def test_replaced_random_takes_the_always_correct_path(monkeypatch):
    monkeypatch.setattr(Vandrel, "random", types.SimpleNamespace(randint=random.Random(8).randint))
    start(41)
    untouched = random.getstate()
    ours = [Vandrel.Vandrel_Simulator(1, 100, 20, 50) for _ in range(10)]
    assert random.getstate() == untouched
    wheel = types.SimpleNamespace(randint=random.Random(8).randint)
    assert ours == [reference.simulate(1, 100, 20, 50, rng=wheel) for _ in range(10)]


@pytest.mark.parametrize(
    "args",
    [
        (Fraction(1, 2), 200, 20, 100),
        (1, 100, Fraction(41, 2), 50),
        (True, 100, 20, 50),  # a bool is an int subclass
        (1, 10**20 + 7, 20, 50),
    ],
    ids=["fraction-unit", "fraction-goal", "bool", "huge-int"],
)
def test_other_arguments_take_the_always_correct_path(args):
    with python_randint_calls() as seen:
        ours = sessions(Vandrel.Vandrel_Simulator, 51, args, 10)
    assert seen
    assert sessions(reference.simulate, 51, args, 10) == ours


def test_a_replaced_simulator_is_called_by_the_estimate(monkeypatch):
    calls = []
    monkeypatch.setattr(Vandrel, "Vandrel_Simulator", lambda *args: calls.append(args) or "yes")
    start(61)
    before = random.getstate()
    assert Vandrel.Vandrel_Percentage(1, 100, 50, 50) == 100.0
    assert set(calls) == {(1, 100, 50, 50)} and random.getstate() == before


def test_interrupt_stops_the_run_with_the_state_reached(tmp_path):
    """Ctrl-C in a long estimate: KeyboardInterrupt, and the generator where the run stopped.

    The run checks for signals after every 2^20 rounds (one draw each), so the state must be the one
    reached after a whole number of such stretches; the kernel tool steps a copy of the generator there.
    """
    tool = kernel_tool.KernelTool(kernel_tool.build(), tmp_path)
    stretch = 2**20

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    start(71)
    before = random.getstate()
    previous = signal.signal(signal.SIGVTALRM, interrupt)
    try:
        # CPU time, not a wait: the timer fires while the kernel runs (sessions of about 10^4 rounds each).
        signal.setitimer(signal.ITIMER_VIRTUAL, 0.02)
        with pytest.raises(KeyboardInterrupt) as caught:
            Vandrel.Vandrel_Percentage(0.01, 10000, 100, 9000)
    finally:
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        signal.signal(signal.SIGVTALRM, previous)
    after = random.getstate()
    names = [entry.name for entry in traceback.extract_tb(caught.value.__traceback__)]
    assert "Vandrel.Vandrel_Percentage" in names
    assert after[0] == before[0] and after[2] == before[2]
    state = before[1]
    for _ in range(500):
        [(_, state)] = tool.draws("randint", stretch, [state])
        if state == after[1]:
            break
    else:
        pytest.fail("the state written back is not one the run reached at a signal check")
