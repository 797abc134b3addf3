"""The fast path's kernel on its own, against Python computing the same values.

The kernel is driven through its C++ tool (tests/kernel_tool.py); Python's own round() and random.Random
are the reference, compared bit for bit.
"""

import math
import random
import struct
from array import array

import pytest

import kernel_tool


@pytest.fixture(scope="module")
def tool(tmp_path_factory):
    return kernel_tool.KernelTool(kernel_tool.build(), tmp_path_factory.mktemp("kernel"))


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
