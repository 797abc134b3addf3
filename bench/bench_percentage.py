"""Vandrel_Percentage against the plain-Python estimate, on the four reference settings."""

import random

import Vandrel
import vandrel_reference as reference

CASES = [(1, 100, 50, 50), (1, 1000, 100, 500), (0.5, 200, 20, 100), (5, 1000, 200, 700)]
SEED = 20240521


def label(case):
    return "Vandrel_Percentage" + repr(case)


def run_extension(case):
    random.seed(SEED)
    return Vandrel.Vandrel_Percentage(*case), random.getstate()


def run_reference(case):
    random.seed(SEED)
    return reference.estimate(*case), random.getstate()


def kernel_amounts(case):
    """The setting whose rounds the kernel tool times, or None."""
    return case
