"""Vandrel_Percentage on the always-correct path against the same loop in plain Python.

Each case is one the fast path must decline: amounts that are Fractions, a balance and a goal whose sum
is beyond the kernel's range (as ints and as floats; each amount alone is within the bound every function
holds amounts to), and a host that put its own `random` module into the namespace.
"""

import functools
import random
import types
from fractions import Fraction

import Vandrel
import vandrel_reference as reference

SEED = 20240521
HOST_RANDOM = "host random"
CASES = [
    (Fraction(1), 100, 20, 50),
    (1, 1_400_000_000_000, 10_000_000_000, 50),
    (1.0, 1.4e12, 1e10, 50.0),
    (HOST_RANDOM, 1, 100, 20, 50),
]
# Seconds per run for the Fractions, where the two sides are close: the best of a few runs is less
# disturbed by other work on the machine than their median.
REPEATS = 5
BEST_OF = True


def target(case):
    # Fractions do their arithmetic in Python code: only the loop's own share can be won there, so the row
    # is at parity by nature, and its target leaves room for the noise of a shared machine.
    return 0.95 if isinstance(case[0], Fraction) else 1.5


def label(case):
    if case[0] == HOST_RANDOM:
        return f"Vandrel_Percentage{case[1:]} with a host-supplied random module"
    return "Vandrel_Percentage" + repr(case)


def host_random():
    """A module as a host might supply it: its randint is a plain Python function on its own generator."""
    module = types.ModuleType("random")
    module.generator = random.Random(SEED)

    def randint(a, b):
        return module.generator.randint(a, b)

    module.randint = randint
    return module


def run_extension(case):
    if case[0] != HOST_RANDOM:
        random.seed(SEED)
        return Vandrel.Vandrel_Percentage(*case), random.getstate()
    module = host_random()
    Vandrel.random = module
    try:
        return Vandrel.Vandrel_Percentage(*case[1:]), module.generator.getstate()
    finally:
        Vandrel.random = random


def run_reference(case):
    if case[0] != HOST_RANDOM:
        random.seed(SEED)
        return reference.estimate(*case), random.getstate()
    module = host_random()
    simulator = functools.partial(reference.simulate, rng=module)
    return reference.estimate(*case[1:], simulator=simulator), module.generator.getstate()


def kernel_amounts(case):
    return None
