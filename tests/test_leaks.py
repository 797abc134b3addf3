"""Allocating entry points, called many times, must not leave objects behind."""

import gc
import random
import sys

import pytest


def allocated_after(rounds, call):
    counts = []
    for _ in range(rounds):
        for _ in range(1000):
            call()
        gc.collect()
        counts.append(sys.getallocatedblocks())
    return counts


def refused_call(function, *args, **kwargs):
    def call():
        try:
            function(*args, **kwargs)
        except (TypeError, ValueError):
            pass

    return call


@pytest.mark.parametrize(
    "make_call",
    [
        lambda v: lambda: v.Vandrel_Simulator(1, 100, 20, 50),
        lambda v: lambda: v.Vandrel_Simulator(0.5, 200.5, 20, 100.25),
        lambda v: refused_call(v.Vandrel_Simulator, 1, 100, goal=5, stake=1),
        lambda v: refused_call(v.Vandrel_Simulator, 1, "x", 5, 50),
        lambda v: lambda: v.process_data({"option_menu_DS_vandrel": "3"}),
    ],
    ids=["simulator-int", "simulator-float", "argument-error", "body-error", "process-data"],
)
def test_no_growth(vandrel, make_call):
    random.seed(0)
    counts = allocated_after(8, make_call(vandrel))
    # The first rounds may fill caches; after that the count must not keep growing.
    assert max(counts[3:]) - min(counts[3:]) < 50, counts
