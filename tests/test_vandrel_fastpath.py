"""The exact fast path: the same answers and generator states as the always-correct path and the reference.

Which path ran is seen through the profiler: the always-correct path calls random.py's Random.randint for
every spin, the fast path calls no Python function at all.
"""

import _random
import builtins
import ctypes
import functools
import random
import signal
import sys
import threading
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

BOUNDARY_HOOK = "_fast_path_slice_boundary"
# The roundings of one pass of the simulator's loop before its draw: the stake beside the loss floor, the
# stake against the balance, the bet, the balance after it.
ROUNDINGS_BEFORE_A_DRAW = 4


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
        ((1.0, LIMIT - 0.01, 0.02, 100.0), False),  # each amount within the bound, the goal's balance past it
        ((1, -(10**10), 10, 9 * 10**8), True),
        ((10**12, 100, 10, 50), True),  # no stake can be paid: no round, whatever the size
        ((1.4e12, 100, 10, 50), True),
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
        (1, 1407374883553, 20, 50),
    ],
    ids=["fraction-unit", "fraction-goal", "bool", "int-past-the-kernel"],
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


def test_interrupt_stops_the_run_with_the_state_reached(tmp_path, monkeypatch):
    """Ctrl-C in a long estimate: KeyboardInterrupt, and the generator where the run stopped.

    Signals are handled between two slices, after the boundary hook: a C function as the hook records the
    rounds played at each boundary without running Python code, so the last entry is the boundary where
    the interrupt was seen, and the kernel tool steps a copy of the generator by that many draws.
    """
    tool = kernel_tool.KernelTool(kernel_tool.build(), tmp_path)
    boundaries = []
    monkeypatch.setattr(Vandrel, BOUNDARY_HOOK, boundaries.append, raising=False)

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
    assert boundaries
    [(_, state)] = tool.draws("randint", boundaries[-1], [before[1]])
    assert state == after[1]


class StopWork(Exception):
    """What a host raises in the thread whose estimate it stops."""


def raise_in_thread(thread, exception):
    """PyThreadState_SetAsyncExc, as a host's UI reaches it through ctypes."""
    hit = ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread.ident), ctypes.py_object(exception))
    assert hit == 1


@pytest.mark.parametrize(
    ("function", "args"),
    [("Vandrel_Percentage", (0.01, 10000, 100, 9000)), ("Vandrel_Simulator", (0.01, 10**7, 10**5, 10**7 - 1))],
)
def test_exception_raised_from_another_thread_stops_the_work_at_the_next_slice(tmp_path, monkeypatch, function, args):
    """A host stops a worker's long call: the exception arrives at the next slice boundary, not at the end.

    As in the interrupt test, a C function as the boundary hook records the rounds played at each boundary
    without running Python code, so only the slice's own check can let the exception in.
    """
    tool = kernel_tool.KernelTool(kernel_tool.build(), tmp_path)
    boundaries = []
    monkeypatch.setattr(Vandrel, BOUNDARY_HOOK, boundaries.append, raising=False)
    stopped = []

    def work():
        try:
            getattr(Vandrel, function)(*args)
        except StopWork as stop:
            stopped.append(stop)

    start(72)
    before = random.getstate()
    worker = threading.Thread(target=work)
    worker.start()
    while not boundaries:
        pass  # runs while the worker lets the lock go between two slices
    requested = len(boundaries)
    raise_in_thread(worker, StopWork)
    worker.join(timeout=120)
    assert not worker.is_alive() and len(stopped) == 1
    assert len(boundaries) - requested <= 1
    after = random.getstate()
    [(_, state)] = tool.draws("randint", boundaries[-1], [before[1]])
    assert state == after[1]


# Slices. With a switch interval of a microsecond every chunk of rounds ends a slice, so a run has many
# boundaries; the hook reports the rounds played at each (one draw per round), and the reference runs the
# same actions before the draw that follows as many draws.


@pytest.fixture
def tiny_slices():
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(previous)


class ActingRandom:
    """The shared generator as the reference draws from it: actions[n] runs just before draw n + 1."""

    def __init__(self, actions):
        self.actions = actions
        self.draws = 0

    def randint(self, a, b):
        action = self.actions.get(self.draws)
        if action is not None:
            action()
        self.draws += 1
        return random.randint(a, b)


def acting_hook(monkeypatch, plan):
    """Installs a boundary hook that runs plan[k] at the k-th boundary; returns the rounds seen at each."""
    seen = []

    def hook(rounds):
        seen.append(rounds)
        action = plan.get(len(seen) - 1)
        if action is not None:
            action()

    monkeypatch.setattr(Vandrel, BOUNDARY_HOOK, hook, raising=False)
    return seen


def reference_actions(plan, seen, reference_plan=None):
    reference_plan = plan if reference_plan is None else reference_plan
    assert len(seen) > max(plan), "the run had fewer boundaries than the test acts at"
    return {seen[k]: reference_plan[k] for k in plan}


def reference_estimate(args, actions, simulator=None):
    rng = ActingRandom(actions)
    simulate = functools.partial(reference.simulate, rng=rng)
    return reference.estimate(*args, simulator=simulate if simulator is None else simulator(simulate))


GENERATOR_ACTIONS = {1: random.random, 4: lambda: random.seed(99), 9: lambda: random.getrandbits(7)}


@pytest.mark.parametrize("args", [(1, 100, 20, 50), (0.5, 200, 20, 100)])
def test_the_generator_changed_between_slices_is_seen(tiny_slices, monkeypatch, args):
    seen = acting_hook(monkeypatch, GENERATOR_ACTIONS)
    start(31)
    ours = Vandrel.Vandrel_Percentage(*args), random.getstate()
    monkeypatch.delattr(Vandrel, BOUNDARY_HOOK)
    start(31)
    assert (reference_estimate(args, reference_actions(GENERATOR_ACTIONS, seen)), random.getstate()) == ours


def test_another_thread_draws_between_slices(tiny_slices, monkeypatch):
    """A real thread runs while the estimate's worker waits at a boundary, as between two bytecodes."""
    args = (1, 100, 20, 50)
    at_boundary, go_on = threading.Event(), threading.Event()
    seen = []

    def hook(rounds):
        if len(seen) < 3:
            seen.append(rounds)
            at_boundary.set()
            go_on.wait()
            go_on.clear()

    monkeypatch.setattr(Vandrel, BOUNDARY_HOOK, hook, raising=False)
    answers = []
    start(32)
    worker = threading.Thread(target=lambda: answers.append(Vandrel.Vandrel_Percentage(*args)))
    worker.start()
    for _ in range(3):
        at_boundary.wait()
        at_boundary.clear()
        random.random()
        go_on.set()
    worker.join()
    ours = answers[0], random.getstate()
    monkeypatch.delattr(Vandrel, BOUNDARY_HOOK)
    start(32)
    actions = {rounds: random.random for rounds in seen}
    assert (reference_estimate(args, actions), random.getstate()) == ours


# Python runs these calls on a thread of a 32 KB stack; the kernel must not need more than a small one.
SMALL_STACK = 65536


@pytest.mark.parametrize(
    ("function", "args"),
    [
        (Vandrel.Vandrel_Percentage, (1, 100, 20, 50)),
        (Vandrel.Vandrel_Simulator, (0.01, 1000, 100, 500)),  # seed 2 plays 72144 rounds
    ],
    ids=["percentage", "long simulator"],
)
def test_a_thread_with_a_small_stack_gets_the_main_thread_answer(function, args):
    start(2)
    main = function(*args), random.getstate()
    answers = []
    previous = threading.stack_size(SMALL_STACK)
    try:
        start(2)
        worker = threading.Thread(target=lambda: answers.append((function(*args), random.getstate())))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert answers == [main]


def recording_round(calls):
    def round_(number, ndigits=None):
        calls.append((type(number), number))
        return builtins.round(number, ndigits)

    return round_


def sessions_under_way(args, seed, draw_counts):
    """For each count, (rounds played, whether one was won) of the reference estimate's session under way.

    A boundary after n draws falls inside the session that has begun by then: the kernel sets a session
    up before it looks at its round budget, so a session that begins after exactly n draws is under way.
    """
    starts, pockets = [], []

    class Recording:
        def randint(self, a, b):
            pockets.append(random.randint(a, b))
            return pockets[-1]

    def simulator(*call):
        starts.append(len(pockets))
        return reference.simulate(*call, rng=Recording())

    start(seed)
    reference.estimate(*args, simulator=simulator)
    found = []
    for n in draw_counts:
        begun = max(s for s in starts if s <= n)
        found.append((n - begun, any(p >= 7 for p in pockets[begun:n])))
    return found


def boundary_where(args, seed, monkeypatch, wanted):
    seen = acting_hook(monkeypatch, {})
    start(seed)
    Vandrel.Vandrel_Percentage(*args)
    for k, (rounds, won) in enumerate(sessions_under_way(args, seed, seen)):
        if wanted(rounds, won):
            return k, seen
    return None, seen


# The balance of the session under way: an int before the first win when all amounts are ints, the
# rounded starting balance before any round, floats once the stake is a float.
@pytest.mark.parametrize(
    ("args", "wanted"),
    [
        ((1, 1000, 30, 900), lambda rounds, won: rounds > 0 and not won),
        ((1, 1000, 30, 900), lambda rounds, won: won),
        ((1, 1000, 30, 900), lambda rounds, won: rounds == 0),
        ((0.5, 200.0, 20, 100), lambda rounds, won: rounds > 0),
    ],
    ids=["int before a win", "float after a win", "at a session's start", "float stakes"],
)
def test_round_replaced_between_slices_takes_over_mid_session(tiny_slices, monkeypatch, capsys, args, wanted):
    """The session under way goes on by the always-correct path with its balance, counter and types.

    The boundary lies before the loop's test; the reference marks the draw that follows it, after the
    four roundings that come before a draw (the loop's stake twice: beside the loss floor and against
    the balance; then the bet and the balance).
    """
    for seed in range(40, 80):
        k, dry_run = boundary_where(args, seed, monkeypatch, wanted)
        if k is not None:
            break
    else:
        pytest.fail("no boundary of the kind wanted")
    ours_calls, their_calls = [], []
    plan = {k: functools.partial(monkeypatch.setattr, Vandrel, "round", recording_round(ours_calls), raising=False)}
    seen = acting_hook(monkeypatch, plan)
    start(seed)
    ours = Vandrel.Vandrel_Percentage(*args), random.getstate()
    assert seen[: k + 1] == dry_run[: k + 1]
    monkeypatch.delattr(Vandrel, BOUNDARY_HOOK)
    monkeypatch.delattr(Vandrel, "round")
    # The reference records every rounding; the fast path's start where the reference's draw came.
    monkeypatch.setattr(reference, "round", recording_round(their_calls), raising=False)
    mark = []
    start(seed)
    theirs = reference_estimate(args, reference_actions(plan, seen, {k: lambda: mark.append(len(their_calls))}))
    assert (theirs, random.getstate()) == ours
    assert ours_calls == their_calls[mark[0] - ROUNDINGS_BEFORE_A_DRAW :] and len(ours_calls) > 1000


def test_a_long_single_session_hands_over_to_a_replaced_round(tiny_slices, monkeypatch):
    args = (0.01, 1000, 100, 500)  # seed 2 plays 72144 rounds
    ours_calls, their_calls = [], []
    plan = {2: functools.partial(monkeypatch.setattr, Vandrel, "round", recording_round(ours_calls), raising=False)}
    seen = acting_hook(monkeypatch, plan)
    start(2)
    ours = Vandrel.Vandrel_Simulator(*args), random.getstate()
    monkeypatch.delattr(Vandrel, BOUNDARY_HOOK)
    monkeypatch.delattr(Vandrel, "round")
    monkeypatch.setattr(reference, "round", recording_round(their_calls), raising=False)
    mark = []
    start(2)
    rng = ActingRandom(reference_actions(plan, seen, {2: lambda: mark.append(len(their_calls))}))
    assert (reference.simulate(*args, rng=rng), random.getstate()) == ours
    assert ours_calls == their_calls[mark[0] - ROUNDINGS_BEFORE_A_DRAW :] and len(ours_calls) > 1000


def test_simulator_replaced_between_slices_counts_from_the_next_session(tiny_slices, monkeypatch):
    args = (1, 100, 20, 50)
    calls = []

    def replacement(*call):
        calls.append(call)
        return "yes"

    plan = {3: functools.partial(monkeypatch.setattr, Vandrel, "Vandrel_Simulator", replacement)}
    seen = acting_hook(monkeypatch, plan)
    start(34)
    ours = Vandrel.Vandrel_Percentage(*args), random.getstate()
    our_calls = len(calls)
    calls.clear()
    current = []

    def switching(simulate):
        current.append(simulate)
        return lambda *call: current[-1](*call)

    start(34)
    theirs = reference_estimate(args, reference_actions(plan, seen, {3: lambda: current.append(replacement)}),
                                switching)
    assert (theirs, random.getstate()) == ours
    assert our_calls == len(calls) > 0


@pytest.mark.parametrize("seed", [1, 3, 4])
def test_a_single_session_past_the_draw_route_agrees_with_the_reference(seed):
    """A session of a few rounds draws from the generator itself; a long one moves into the kernel."""
    args = (0.01, 1000, 100, 500)
    with python_randint_calls() as seen:
        ours = sessions(Vandrel.Vandrel_Simulator, seed, args, 1)
    assert seen == []
    assert sessions(reference.simulate, seed, args, 1) == ours


def untemper(output):
    """The generator's word that its tempering turns into `output` (each step of the tempering is invertible)."""
    y = output ^ (output >> 18)
    y ^= (y << 15) & 0xEFC60000
    x = y
    for _ in range(4):
        x = y ^ ((x << 7) & 0x9D2C5680)
    y = x & 0xFFFFFFFF
    x = y
    for _ in range(2):
        x = y ^ (x >> 11)
    return x


def drawing(bits, index):
    """Sets random's state so that its next getrandbits(6), from word `index` of the state on, are `bits`;
    gauss_next stays set."""
    start(81)
    version, internal, gauss_next = random.getstate()
    words = list(internal[:-1])
    for i, drawn in enumerate(bits):
        words[index + i] = untemper(drawn << 26)
    random.setstate((version, (*words, index), gauss_next))


LOSING = [0, 3, 6, 1, 5, 2]  # six losses: randint(0, 36) < 7


@pytest.mark.parametrize(
    ("bits", "index"),
    [
        (LOSING, 0),
        (LOSING, 624 - len(LOSING)),  # the state ends at word 624, the last before the generator twists
        ([*LOSING[:2], 37, 63, *LOSING[2:]], 100),  # draws of 37 to 63 are rejected and drawn again
        ([20, *LOSING], 300),  # a win first, then the losses from stage 1
    ],
    ids=["from-word-0", "up-to-word-624", "rejected-draws", "win-then-losses"],
)
@pytest.mark.parametrize("args", [(1, 100, 20, 50), (0.01, 1000, 100, 500)], ids=["short-plan", "long-plan"])
def test_a_session_ended_by_its_first_losses_agrees_with_the_reference(bits, index, args):
    """A plan whose sessions are nearly all long moves the state into the kernel before its first round:
    the rare session that loses its way out at once ends there, and the generator is left as the
    reference leaves it, gauss_next included."""
    drawing(bits, index)
    assert [random.getrandbits(6) for _ in bits] == bits
    outcomes = []
    for simulate, amounts in [
        (Vandrel.Vandrel_Simulator, args),
        (Vandrel.Vandrel_Simulator, tuple(map(slow, args))),
        (reference.simulate, args),
    ]:
        drawing(bits, index)
        outcomes.append((simulate(*amounts), random.getstate()))
    assert outcomes[0] == outcomes[1] == outcomes[2]
    assert outcomes[0][0] == "no"
    assert outcomes[0][1][1][-1] <= index + len(bits)


@pytest.mark.parametrize("name", ["getstate", "setstate", "getrandbits"])
@pytest.mark.parametrize("args", [(1, 100, 20, 50), (0.01, 1000, 100, 500)], ids=["short-plan", "long-plan"])
def test_a_replaced_method_of_the_generator_type_takes_the_always_correct_path(monkeypatch, name, args):
    """The fast path calls _random.Random's getstate, setstate and getrandbits as C functions, so it may
    run only while they are the type's own."""
    own = getattr(_random.Random, name)
    monkeypatch.setattr(_random.Random, name, lambda self, *call: own(self, *call))
    with python_randint_calls() as seen:
        ours = sessions(Vandrel.Vandrel_Simulator, 71, args, 1)
    assert seen
    assert sessions(reference.simulate, 71, args, 1) == ours
