"""docs/host-contract.md stays true: the host operations and window methods it lists, with their arguments,
are exactly those that the modules call in the suite's recorded sessions."""

import ast
import re
from pathlib import Path

import pytest

# The recorded whole session and its fixtures: the fake host, the virtual clock, the fixed date.
from test_vandrel_session import ARGS, clock, play, script_full_session, today  # noqa: F401

CONTRACT = Path(__file__).resolve().parent.parent / "docs" / "host-contract.md"
# How each owner in the document is named in the fakes' log.
LOGGED_AS = {"Rotamat": "{}", "Live_Graph": "{}", "window": "LiveGraph.{}", "time": "time.{}", "datetime": "datetime.{}"}


def shape(name, args, kwargs):
    return (name, len(args), tuple(sorted(kwargs)))


def documented_calls():
    """(logged name, number of positional arguments, keywords) of each call in the first column of a table."""
    calls = set()
    for cell in re.findall(r"^\| `([^`]+)` \|", CONTRACT.read_text(), flags=re.MULTILINE):
        call = ast.parse(cell, mode="eval").body
        assert isinstance(call, ast.Call) and isinstance(call.func, ast.Attribute), cell
        owner = call.func.value.id
        calls.add(shape(LOGGED_AS[owner].format(call.func.attr), call.args, [k.arg for k in call.keywords]))
    return calls


@pytest.fixture
def recorded(vandrel, play, host):
    """Every call of the suite's whole recorded session, and of a base unit search."""
    script_full_session(host)
    play(number=ARGS["number"])
    calls = {shape(*entry) for entry in host.log}
    host.reset()
    host.script["get_base_units"] = [[1, 2]]
    vandrel.Vandrel_Optimal_Base_Unit("casino", "table", "EUR", 100, 2, 100)
    return calls | {shape(*entry) for entry in host.log}


def test_the_contract_lists_every_call_the_modules_make_and_no_other(recorded):
    assert documented_calls() == recorded

