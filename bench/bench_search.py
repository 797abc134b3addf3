"""Vandrel_Optimal_Base_Unit against the plain-Python search, over seven candidate base units."""

import random
import types

import Vandrel
import vandrel_reference as reference

BASE_UNITS = [0.1, 0.2, 0.5, 1, 2, 5, 10]
CASES = [(100, 50, 50)]
SEED = 20240521


def label(case):
    return f"Vandrel_Optimal_Base_Unit{case} over {BASE_UNITS}"


def run_extension(case):
    # A tiny stand-in for the host: the search only asks it for the candidates.
    Vandrel.Rotamat = types.SimpleNamespace(get_base_units=lambda casino, table, currency: list(BASE_UNITS))
    random.seed(SEED)
    return Vandrel.Vandrel_Optimal_Base_Unit("casino", "table", "EUR", *case), random.getstate()


def run_reference(case):
    random.seed(SEED)
    return reference.optimal_base_unit(list(BASE_UNITS), *case), random.getstate()


def kernel_amounts(case):
    return None
