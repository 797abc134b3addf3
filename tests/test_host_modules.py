"""tools/host_modules.py: a set of stand-ins goes in place under the host's names, or is refused loudly."""

import sys

import pytest

import host_modules
from fakes import RECORDING


@pytest.fixture
def folders(tmp_path):
    # Two sets under the same names, the second importing the first as a recording Live_Graph does.
    made = []
    for label in ("one", "two"):
        folder = tmp_path / label
        folder.mkdir()
        (folder / "stand_in_a.py").write_text(f"LABEL = {label!r}\n")
        (folder / "stand_in_b.py").write_text("import stand_in_a\nSEEN = stand_in_a.LABEL\n")
        made.append(folder)
    yield made
    for name in ("stand_in_a", "stand_in_b"):
        sys.modules.pop(name, None)


def test_installs_the_chosen_set_under_the_names_whatever_sys_path_holds(folders, monkeypatch):
    one, two = folders
    monkeypatch.syspath_prepend(str(two))
    a, b = host_modules.install(one, ("stand_in_a", "stand_in_b"))
    assert (a.LABEL, b.SEEN) == ("one", "one")
    assert sys.modules["stand_in_a"] is a and sys.modules["stand_in_b"] is b
    # Again from the same folder: the modules already in place are kept.
    assert host_modules.install(one, ("stand_in_a", "stand_in_b")) == [a, b]


def test_refuses_a_name_that_another_set_holds(folders):
    one, two = folders
    (a,) = host_modules.install(one, ("stand_in_a",))
    with pytest.raises(RuntimeError, match=r"^stand_in_a is already the module from .*one.*, not from .*two"):
        host_modules.install(two, ("stand_in_a",))
    assert sys.modules["stand_in_a"] is a


def test_a_stand_in_that_fails_to_load_is_not_left_in_place(folders):
    one, _ = folders
    (one / "stand_in_a.py").write_text("raise ImportError('broken')\n")
    with pytest.raises(ImportError, match="broken"):
        host_modules.install(one, ("stand_in_a",))
    assert "stand_in_a" not in sys.modules


def test_the_suite_runs_on_the_recording_fakes(host):
    assert host.__file__ == str(RECORDING / "Rotamat.py")
    assert sys.modules["Live_Graph"].__file__ == str(RECORDING / "Live_Graph.py")
