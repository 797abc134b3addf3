"""The fast path's kernel on its own, against Python computing the same values.

The kernel is driven through its C++ tool (tests/kernel_tool.py); Python's own round() and random.Random
are the reference, compared bit for bit. At the edges of its range the kernel, the module and the plain-
Python simulator are compared with each other.
"""

import math
import random
import struct
import sys
from array import array
from contextlib import contextmanager

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import kernel_tool
import Vandrel
import vandrel_reference as reference


@pytest.fixture(scope="module")
def tool_command():
    return kernel_tool.build()


# Every test of the tool runs on each variant of the kernel that the tool carries and this processor runs.
@pytest.fixture(scope="module", params=kernel_tool.VARIANTS)
def tool(request, tool_command, tmp_path_factory):
    why_not = kernel_tool.variants(tool_command)[request.param]
    if why_not is not None:
        pytest.skip(f"the {request.param} kernel: {why_not}")
    return kernel_tool.KernelTool(tool_command, tmp_path_factory.mktemp(request.param), request.param)


def _bits_to_double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def _round_inputs():
    rng = random.Random(20240521)
    xs = [
        # exact ties on the binary value, and the decimal "ties" that are not
        0.125, 0.375, -0.125, 2.675, 1.005, 0.005, 0.015, 0.025, 0.045, 1.115, 2.5, 1e-2,
        # signed zeros, infinities, NaN, the extremes
        0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
    ]
    # powers of two and the halves between them, at every binade, with their neighbours
    for e in range(-1074, 1024):
        for x in (2.0**e, 1.5 * 2.0**e if e < 1023 else 2.0**e):
            xs += [x, -x, math.nextafter(x, 0.0), math.nextafter(x, math.inf)]
    # every magnitude: uniform over all bit patterns, and uniform within decades
    xs += [_bits_to_double(rng.getrandbits(64)) for _ in range(400_000)]
    xs += [rng.uniform(-1, 1) * 10.0 ** rng.randint(-12, 17) for _ in range(200_000)]
    # odd multiples of 1/8: the only exact ties of round(x, 2)
    xs += [(2 * rng.getrandbits(rng.randint(1, 52)) + 1) / 8 for _ in range(50_000)]
    # just around the decimal midpoints (2j + 1) / 200, where the binary value decides
    for _ in range(60_000):
        mid = (2 * rng.getrandbits(rng.randint(1, 60)) + 1) / 200
        xs += [mid, math.nextafter(mid, 0.0), math.nextafter(mid, math.inf), -mid]
    # where k / 100 needs more than 53 bits (2^53 / 100 up to 2^50) and where rounding stops (2^50)
    xs += [rng.uniform(2.0**46, 2.0**50) for _ in range(100_000)]
    for edge in (2.0**53 / 100, 2.0**50, 2.0**46):
        x = edge
        for _ in range(200):
            xs += [x, -x]
            x = math.nextafter(x, 0.0)
    return xs


def test_round2_is_pythons_round_on_a_million_doubles(tool):
    xs = _round_inputs()
    got = tool.round2(xs)
    want = array("d", [round(x, 2) for x in xs])
    if got.tobytes() != want.tobytes():
        i = next(i for i in range(len(xs)) if struct.pack("d", got[i]) != struct.pack("d", want[i]))
        pytest.fail(f"round({xs[i].hex()}, 2): kernel {got[i].hex()}, Python {want[i].hex()}")


def _key(seed):
    """random.seed(n) seeds from the 32-bit words of abs(n), least significant first."""
    n = abs(seed)
    return [(n >> (32 * i)) & 0xFFFFFFFF for i in range(max(1, (n.bit_length() + 31) // 32))]


SEEDS = [0, 1, 2, 42, 2**32 - 1, 2**32, 2**64 + 5, -7, 10**40, 2**19937 + 3] + [
    random.Random(i).getrandbits(random.Random(i).randint(1, 700)) for i in range(40)
]


@pytest.mark.parametrize("seed", SEEDS, ids=lambda s: f"{s.bit_length()}bits")
def test_seeding_from_a_key_matches_random_seed(tool, seed):
    assert tool.seed(_key(seed)) == random.Random(seed).getstate()[1]


def _states_at_every_index(seed):
    """Generators on the words of Random(seed), standing at every index 0 to 624."""
    words = random.Random(seed).getstate()[1][:624]
    generators = []
    for index in range(625):
        g = random.Random()
        g.setstate((3, words + (index,), None))
        generators.append(g)
    return generators


def _temper(y):
    y ^= y >> 11
    y ^= (y << 7) & 0x9D2C5680
    y ^= (y << 15) & 0xEFC60000
    y ^= y >> 18
    return y & 0xFFFFFFFF


def _rejected_tail_state(seed, index):
    """A state whose words from `index` to the end of the block all draw 37 to 63: randint rejects them all."""
    rng = random.Random(seed)
    state = list(random.Random(seed).getstate()[1])
    for i in range(index, 624):
        while True:
            word = rng.getrandbits(32)
            if _temper(word) >> 26 >= 37:
                state[i] = word
                break
    state[624] = index
    r = random.Random()
    r.setstate((3, tuple(state), None))
    return r


@pytest.mark.parametrize("seed", [1, 2024, 2**70 + 1])
@pytest.mark.parametrize("mode", ["words", "randint"])
def test_draws_from_every_index_match_random(tool, seed, mode):
    generators = _states_at_every_index(seed)
    generators += [_rejected_tail_state(seed, index) for index in (0, 600, 623)]
    count = 700  # past the end of the block from every index
    results = tool.draws(mode, count, [g.getstate()[1] for g in generators])
    for g, (draws, state) in zip(generators, results):
        index = g.getstate()[1][624]
        want = [g.getrandbits(32) if mode == "words" else g.randint(0, 36) for _ in range(count)]
        assert draws == want, f"draws from index {index}"
        assert state == g.getstate()[1], f"state after the draws from index {index}"


def test_no_draws_leave_the_state_as_it_was(tool):
    g = _states_at_every_index(99)[300]
    [(draws, state)] = tool.draws("randint", 0, [g.getstate()[1]])
    assert (draws, state) == ([], g.getstate()[1])


# The kernel's range: every balance, stake and threshold within 2^47 hundredths.
LIMIT = 2**47
TOP = LIMIT / 100  # 1407374883553.28


def _tool_on_state(tool, mode, counts, args, state):
    """The words the kernel tool writes in `mode` for the setting `args` from `state`; None when the setting
    is outside the kernel's range."""
    source, result = tool.scratch / "state.bin", tool.scratch / f"{mode}.bin"
    source.write_bytes(kernel_tool.words(state[1]).tobytes())
    done = tool.run(mode, *counts, *map(repr, args), source, result)
    if done.returncode == 3:
        return None
    assert done.returncode == 0, done.stderr
    out = array("I")
    out.frombytes(result.read_bytes())
    return out


def kernel_sessions(tool, count, args, state):
    """The kernel's answers to `count` sessions of `args` from `state` and the state after them, as the
    reference gives them; None when the setting is outside the kernel's range."""
    out = _tool_on_state(tool, "sessions", [count], args, state)
    if out is None:
        return None
    return ["yes" if a else "no" for a in out[:count]], (3, tuple(out[count:]), None)


def reference_sessions(count, args, state):
    g = random.Random()
    g.setstate(state)
    return [reference.simulate(*args, rng=g) for _ in range(count)], g.getstate()


@contextmanager
def randint_in_python():
    """Records whether random.py's Random.randint ran during the block: only the always-correct path
    calls it; the kernel draws without calling any Python function."""
    code = random.Random.randint.__code__
    seen = []
    previous = sys.getprofile()
    sys.setprofile(lambda frame, event, arg: seen.append(True) if frame.f_code is code else None)
    try:
        yield seen
    finally:
        sys.setprofile(previous)


def module_sessions(count, args, state):
    random.setstate(state)
    with randint_in_python() as seen:
        answers = [Vandrel.Vandrel_Simulator(*args) for _ in range(count)]
    return (answers, random.getstate()), not seen


SESSIONS = 5


@pytest.mark.parametrize(
    ("args", "in_range"),
    [
        # the highest balance after a win, target - 0.01 + 1.00, at the bound, then one hundredth past it
        ((1, 1407374883552, 0.29, 5), True),
        ((1, 1407374883552, 0.30, 5), False),
        # a balance below zero pays no stake: no round, down to the bound, and past it the general path
        ((1, -1407374883543.28, 1, 10), True),
        ((1, -TOP - 0.01, 1, 10), None),
        # near the top, the largest win
        ((0.5, TOP - 100, 10, 1000), True),
        ((0.5, TOP - 50, 10, 1000), False),  # then a win at the fourth stage passes the bound
        ((1.0, TOP + 0.01, 1.0, 100.0), None),
        # float stakes at every stage up to the seventh, some hundreds of rounds at the top of the range;
        # stakes of 2 hundredths past a multiple of 5, where 6 * (bet_amount / 5) ends in .4 hundredths
        ((0.37, 1407374873000.13, 60.5, 40000.0), True),
        ((1.23456, 1407374000000.01, 20, 800000.5), True),
        ((0.013, TOP - 5000, 0.26, 13.0), True),
        # ints: the highest balance after a win is 1.31e12, then 1.41e12
        ((10**10, 10**12, 3 * 10**11, 10**11), True),
        ((10**10, 10**12, 4 * 10**11, 10**11), False),
        # around 2^40 hundredths, well inside the range
        ((1, 10995116276, 0.78, 5), True),
        ((0.5, 2**40 / 100 + 0.01, 3.5, 1000), True),
    ],
)
def test_the_range_edges_agree_with_the_reference(tool, args, in_range):
    # None: an amount past the bound, which the kernel declines and every function refuses, as the live
    # session does, before it draws
    state = random.Random(31).getstate()
    kernel = kernel_sessions(tool, SESSIONS, args, state)
    assert (kernel is not None) == bool(in_range)
    if in_range is None:
        for simulate in (reference.simulate, Vandrel.Vandrel_Simulator):
            random.setstate(state)
            with pytest.raises(ValueError, match="^initial_balance must be below 1407374883553.28 in magnitude"):
                simulate(*args)
            assert random.getstate() == state
        return
    want = reference_sessions(SESSIONS, args, state)
    if in_range:
        assert kernel == want
    module, took_kernel = module_sessions(SESSIONS, args, state)
    assert module == want
    # which path ran shows only where a round drew
    assert took_kernel == in_range or want[1] == state




# Goal and maximum loss in base units: some tens of wins to reach the goal keep a session to some tens of
# rounds, and a loss limit of up to 3000 base units lets it reach the seventh stage or go broke early.
@given(
    seed=st.integers(0, 2**32),
    base_unit=st.sampled_from([0.01, 0.013, 0.37, 1.23456, 2.5, 7, 0.1]),
    balance=st.floats(TOP - 10**6, TOP - 10**3),
    wins=st.floats(0.5, 30),
    losses=st.floats(5, 3000),
)
@example(seed=7, base_unit=0.37, balance=TOP - 2000.07, wins=25.0, losses=2702.7)
@example(seed=8, base_unit=0.013, balance=TOP - 5000.03, wins=20.0, losses=1000.0)
def test_sessions_near_the_bound_agree_with_the_reference(tool, seed, base_unit, balance, wins, losses):
    args = (base_unit, balance, wins * base_unit, losses * base_unit)
    state = random.Random(seed).getstate()
    want = reference_sessions(SESSIONS, args, state)
    kernel = kernel_sessions(tool, SESSIONS, args, state)
    assert kernel is None or kernel == want
    module, took_kernel = module_sessions(SESSIONS, args, state)
    assert module == want
    assert took_kernel == (kernel is not None) or want[1] == state


def test_estimate_at_the_bound_agrees_with_the_reference(capsys):
    args = (0.37, 1407374873000.13, 1, 40000.0)
    random.seed(8)
    with randint_in_python() as seen:
        ours = Vandrel.Vandrel_Percentage(*args), random.getstate()
    random.seed(8)
    assert ours == (reference.estimate(*args), random.getstate())
    assert not seen


def kernel_run(tool, count, budget, args, state):
    """How many of `count` sessions reached the goal when the kernel plays them as one run, in calls of at
    most `budget` rounds (0: one call), and the state after them; and the rounds and calls it counted."""
    out = _tool_on_state(tool, "run", [count, budget], args, state)
    return (out[0], (3, tuple(out[3:]), None)), (out[1], out[2])


class CountingRandom(random.Random):
    """Counts the rounds of the reference's sessions: one randint(0, 36) each, drawn as random.Random does."""

    rounds = 0

    def randint(self, a, b):
        self.rounds += 1
        return super().randint(a, b)


def reference_rounds(count, args, state):
    g = CountingRandom()
    g.setstate(state)
    for _ in range(count):
        reference.simulate(*args, rng=g)
    return g.rounds


# The kernel plays four words a step, the draws that randint rejects among them, while a session goes on
# through all their rounds, and the few words left at the end of a block of the generator, or of a call's
# budget, as a shorter group. Each setting plays 3000 sessions, 24,000 words or more (dozens of the
# generator's blocks); where sessions end within a group and at blocks' ends is left to the draws: no case
# is picked out, every session must agree with the reference. They are played one call each, as the
# simulator plays them, and as one run, as the estimate does, whole or cut into calls of a few rounds that
# resume where the last stopped.
SETTINGS = [
    (1, 30, 10, 10),  # one stage: a single loss ends the session
    (1, 100, 50, 50),  # two stages
    (1, 1000, 100, 500),  # four stages, sessions of some hundred rounds
    (0.01, 1000, 0.1, 500),  # seven stages
    (0.01, 10000, 0.05, 10000),  # no loss floor: the balance alone bounds the stage
    (0.37, 200, 5, 100),  # stakes that are not whole hundredths of a multiple of five
    (2.5, 300, 1000, 299),  # a goal out of reach: every session ends broke
]


@pytest.mark.parametrize("args", SETTINGS)
def test_many_sessions_agree_with_the_reference(tool, args):
    state = random.Random(2026).getstate()
    answers, after = reference_sessions(3000, args, state)
    rounds = reference_rounds(3000, args, state)
    assert kernel_sessions(tool, 3000, args, state) == (answers, after)
    for budget in (0, 1, 3, 97):
        outcome, (counted, calls) = kernel_run(tool, 3000, budget, args, state)
        assert outcome == (answers.count("yes"), after), budget
        # every call but the last plays its whole budget, and the rounds are counted as played
        assert (counted, calls) == (rounds, -(-rounds // budget) if budget else 1), budget
