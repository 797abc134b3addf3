"""Vandrel_Simulator called on its own, as a host may call it session by session, against plain Python.

A short session draws through the shared generator itself; a long one moves the generator's state into
the kernel, at once where the plan's sessions are nearly all long. Each run plays CALLS[case] calls from
the same seed on both sides.
"""

import hashlib
import random

import Vandrel
import vandrel_reference as reference

SEED = 20240521
CASES = [(1, 100, 20, 50), (0.01, 1000, 100, 500)]
CALLS = {(1, 100, 20, 50): 2000, (0.01, 1000, 100, 500): 3}
# The long call measures some 920 to 990 times faster on 3.12 and some 700 on 3.13, whose interpreter runs
# the reference faster: about half of its time is the state's move through getstate and setstate, whose
# 1250 ints no C-API route avoids.
TARGETS = {(1, 100, 20, 50): 8, (0.01, 1000, 100, 500): 600}
REPEATS = 7
BEST_OF = True


def target(case):
    return TARGETS[case]


def label(case):
    return f"Vandrel_Simulator{case} single calls, {CALLS[case]} per run"


def summary(answers):
    """The answers in a line: how many say "yes", and a digest of the whole sequence."""
    digest = hashlib.sha256(" ".join(answers).encode()).hexdigest()[:12]
    return f"{answers.count('yes')} of {len(answers)} yes, sequence {digest}"


def run_extension(case):
    random.seed(SEED)
    return summary([Vandrel.Vandrel_Simulator(*case) for _ in range(CALLS[case])]), random.getstate()


def run_reference(case):
    random.seed(SEED)
    return summary([reference.simulate(*case) for _ in range(CALLS[case])]), random.getstate()


def kernel_amounts(case):
    return None
