"""The general chain's band against the elimination it stands in for, both in the solver's own tool (which
links the Python-free kernel alone), on chains whose stakes are not whole cents five times each other, from
20 thousand to a million states. The answers agree when the counts of states are equal and the chance and
the expected rounds are within 1e-11 of each other (relative)."""

import subprocess

import bench_exact
import kernel_tool

TOLERANCE = 1e-11
MAX_STATES = 10**8
# (setting, states, the band's least speed-up): the elimination's work per state grows with the longest run
# of losses, the band's does not. The smallest chain's solve is a millisecond, near the cost of starting
# the tool itself.
CASES = [((0.033, 100, 10, 50), 19_926, 2), ((0.033, 1000, 100, 500), 283_040, 10),
         ((0.033, 3000, 300, 1500), 998_592, 20)]
REPEATS = 3

_tool = None


def tool():
    global _tool
    if _tool is None:
        _tool = kernel_tool.build_exact_chance_tool()
    return _tool


class Figures(bench_exact.Figures):
    tolerance = TOLERANCE


def solve(setting, way):
    done = subprocess.run([str(tool()), way, *(float(x).hex() for x in setting), str(MAX_STATES)],
                          capture_output=True, text=True, check=True)
    words = done.stdout.split()
    return Figures(float.fromhex(words[1]), float.fromhex(words[2]), int(words[3]))


def label(case):
    setting, states, _ = case
    return f"general chain {setting}, {states} states: the band against the elimination"


def target(case):
    return case[2]


def run_extension(case):
    return solve(case[0], "--band"), None


def run_reference(case):
    return solve(case[0], "--elimination"), None


def kernel_amounts(case):
    return None
