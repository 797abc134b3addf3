"""Allocating entry points, called many times, must not leave objects behind."""

import gc
import random
import sys
from decimal import Decimal
from fractions import Fraction

import pytest


def allocated_after(rounds, call):
    counts = []
    for _ in range(rounds):
        for _ in range(400):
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
        # declined by the fast path: the session's own statements, each kind of rounding
        lambda v: lambda: v.Vandrel_Simulator(1, 1407374883553, 20, 50),
        lambda v: lambda: v.Vandrel_Simulator(1.0, 1407374883550.0, 10.0, 50.0),
        lambda v: lambda: v.Vandrel_Simulator(Fraction(1), 100, 20, 50),
        lambda v: lambda: v.Vandrel_Simulator(Decimal(1), 100, 20, 50),
        lambda v: refused_call(v.Vandrel_Simulator, 1, 100, goal=5, stake=1),
        lambda v: refused_call(v.Vandrel_Simulator, 1, "x", 5, 50),
        lambda v: lambda: v.process_data({"option_menu_DS_vandrel": "3"}),
    ],
    ids=["simulator-int", "simulator-float", "simulator-big-int", "simulator-big-float", "simulator-fraction",
         "simulator-decimal", "argument-error", "body-error", "process-data"],
)
def test_no_growth(vandrel, make_call):
    random.seed(0)
    counts = allocated_after(8, make_call(vandrel))
    # The first rounds may fill caches; after that the count must not keep growing.
    assert max(counts[3:]) - min(counts[3:]) < 50, counts


MENUGRAFT_LOOP = """
import contextlib, gc, io, os, sys
sys._MEIPASS = {empty!r}
with contextlib.redirect_stdout(io.StringIO()):
    import Menugraft
page = os.path.join({work!r}, "page.html")
calls = {{
    "insert": lambda: Menugraft.add_code_after_two_lines(page, "\\nX\\n", "ANCHOR"),
    "not-found": lambda: Menugraft.add_code_after_line(page, "\\nX\\n", "absent"),
    "caught-error": lambda: Menugraft.add_code_after_line(page, 5, "ANCHOR"),
    "remove": lambda: Menugraft.delete_blocks_from_html_file(page, ["X"]),
}}
call = calls[{case!r}]
counts = []
for _ in range(7):
    with open(page, "w") as file:
        file.write("a\\nANCHOR\\n<div>\\nX<div>\\n</div></div>\\nb\\n")
    with contextlib.redirect_stdout(io.StringIO()):
        for _ in range(400):
            call()
    gc.collect()
    counts.append(sys.getallocatedblocks())
print(counts, file=sys.stderr)
print(max(counts[3:]) - min(counts[3:]))
"""


@pytest.mark.parametrize("case", ["insert", "not-found", "caught-error", "remove"])
def test_menugraft_functions_do_not_grow(tmp_path, case):
    from conftest import run_python

    empty = tmp_path / "ui"
    empty.mkdir()
    result = run_python(MENUGRAFT_LOOP.format(empty=str(empty), work=str(tmp_path), case=case), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    # A leak of one object per call would add 400 blocks a round, over 1000 in the rounds compared;
    # the allocator's own noise stays well below that.
    assert int(result.stdout) < 400, result.stderr
