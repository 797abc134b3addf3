"""How the exported functions bind their arguments, and the exact messages when they cannot."""

import traceback

import pytest

SIM = "Vandrel_Simulator"
SEARCH = "Vandrel_Optimal_Base_Unit"


@pytest.fixture
def quiet(vandrel, monkeypatch):
    """A wheel that always hits a covered number, and no progress lines."""
    monkeypatch.setattr(vandrel, "random", type("Wheel", (), {"randint": staticmethod(lambda a, b: 20)}))
    monkeypatch.setattr(vandrel, "print", lambda *a: None, raising=False)


@pytest.mark.parametrize(
    ("name", "args", "kwargs", "message"),
    [
        # too many positional arguments
        (SIM, (1, 100, 5, 50, 0), {}, "Vandrel_Simulator() takes exactly 4 positional arguments (5 given)"),
        (SIM, (1, 100, 5, 50, 0), {"goal": 1}, "Vandrel_Simulator() takes exactly 4 positional arguments (5 given)"),
        # too few, no keywords
        (SIM, (1, 100, 5), {}, "Vandrel_Simulator() takes exactly 4 positional arguments (3 given)"),
        (SIM, (), {}, "Vandrel_Simulator() takes exactly 4 positional arguments (0 given)"),
        # with keywords: the count is the parameters filled before the first missing one
        (SIM, (1, 100), {"goal": 5}, "Vandrel_Simulator() takes exactly 4 positional arguments (3 given)"),
        (SIM, (1,), {"max_loss": 5}, "Vandrel_Simulator() takes exactly 4 positional arguments (1 given)"),
        (SIM, (), {"initial_balance": 1}, "Vandrel_Simulator() takes exactly 4 positional arguments (0 given)"),
        # keywords left over
        (SIM, (1, 100, 5, 50), {"base_unit": 1}, "Vandrel_Simulator() got multiple values for keyword argument 'base_unit'"),
        (SIM, (1, 100, 5), {"max_loss": 50, "goal": 5}, "Vandrel_Simulator() got multiple values for keyword argument 'goal'"),
        (SIM, (1, 100, 5, 50), {"stake": 1}, "Vandrel_Simulator() got an unexpected keyword argument 'stake'"),
        (SIM, (1, 100), {"goal": 5, "max_loss": 5, "Goal": 1}, "Vandrel_Simulator() got an unexpected keyword argument 'Goal'"),
        (SIM, (1, 100, 5, 50), {1: 2}, "Vandrel_Simulator() keywords must be strings"),
        # a missing parameter is reported before leftover keywords
        (SIM, (1, 100), {"goal": 5, "stake": 1}, "Vandrel_Simulator() takes exactly 4 positional arguments (3 given)"),
        # the other functions, with their own names and counts
        ("Vandrel_Percentage", (1,), {}, "Vandrel_Percentage() takes exactly 4 positional arguments (1 given)"),
        (SEARCH, ("c", "t"), {}, "Vandrel_Optimal_Base_Unit() takes exactly 6 positional arguments (2 given)"),
        (SEARCH, ("c", "t", "EUR", 100, 50, 50), {"casino": "c"}, "Vandrel_Optimal_Base_Unit() got multiple values for keyword argument 'casino'"),
    ],
)
def test_refused_calls(vandrel, name, args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        getattr(vandrel, name)(*args, **kwargs)
    assert str(excinfo.value) == message
    # The entry of an argument error names the function and points at its definition.
    entry = traceback.extract_tb(excinfo.tb)[-1]
    assert entry.name == f"Vandrel.{name}"
    assert entry.filename.startswith("vandrel/") and entry.filename.endswith(".cpp")


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((1, 100, 1, 50), {}),
        ((1, 100), {"goal": 1, "max_loss": 50}),
        ((), {"max_loss": 50, "goal": 1, "initial_balance": 100, "base_unit": 1}),
    ],
)
def test_accepted_calls_bind_by_position_and_keyword(vandrel, quiet, args, kwargs):
    # One winning spin reaches a goal of 1 only when every parameter landed in its place.
    assert vandrel.Vandrel_Simulator(*args, **kwargs) == "yes"


def test_search_binds_keywords_in_parameter_order(vandrel, host, quiet):
    host.script["get_base_units"] = [[7]]
    result = vandrel.Vandrel_Optimal_Base_Unit(
        "c", "t", max_loss=6, goal=100, initial_balance=100, currency="EUR"
    )
    assert result == (7, 0.0)
    assert host.calls("get_base_units") == [("get_base_units", ("c", "t", "EUR"), {})]


@pytest.mark.parametrize("name", ["read_data_from_file", "process_data"])
def test_one_argument_functions_refuse_keywords_and_other_counts(vandrel, name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    function = getattr(vandrel, name)
    with pytest.raises(TypeError, match="keyword"):
        function(file_path="x") if name == "read_data_from_file" else function(data={})
    with pytest.raises(TypeError, match=r"exactly one argument \(2 given\)"):
        function("x", "y")
    with pytest.raises(TypeError, match=r"exactly one argument \(0 given\)"):
        function()
    assert list(tmp_path.iterdir()) == []
