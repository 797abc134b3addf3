"""Reading the host's saved form values."""

import json
import locale
import traceback

import pytest


@pytest.fixture
def form_file(tmp_path):
    def write(content):
        path = tmp_path / "form_data.txt"
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(path)

    return write


@pytest.mark.parametrize(
    ("content", "data", "choice"),
    [
        ("", None, AttributeError),
        ("null", None, AttributeError),
        ('{"option_menu_DS_vandrel": "3", "casino": "x"}', {"option_menu_DS_vandrel": "3", "casino": "x"}, "3"),
        ('{"option_menu_DS_vandrel": ["6"]}', {"option_menu_DS_vandrel": ["6"]}, ["6"]),
        ('{"casino": "x"}', {"casino": "x"}, None),
        ("[1, 2]", [1, 2], AttributeError),
        ("5", 5, AttributeError),
    ],
    ids=["empty", "null", "member", "member-unconverted", "no-member", "array", "number"],
)
def test_read_and_pick(vandrel, form_file, content, data, choice):
    loaded = vandrel.read_data_from_file(form_file(content))
    assert loaded == data and type(loaded) is type(data)
    if isinstance(choice, type):
        with pytest.raises(choice) as excinfo:
            vandrel.process_data(loaded)
        assert traceback.extract_tb(excinfo.tb)[-1].name == "Vandrel.process_data"
    else:
        assert vandrel.process_data(loaded) == choice


@pytest.mark.parametrize(
    ("content", "error"),
    [
        (" ", json.JSONDecodeError),
        ('{"option_menu_DS_vandrel": "3"', json.JSONDecodeError),
        (b'{"a": "\xff"}', UnicodeDecodeError),
    ],
    ids=["one-space", "partly-written", "undecodable"],
)
def test_bad_content_fails_and_closes_the_file(vandrel, form_file, monkeypatch, content, error):
    if error is UnicodeDecodeError and locale.getpreferredencoding(False).lower() not in ("utf-8", "utf8"):
        pytest.skip("the undecodable sample is written for a UTF-8 default encoding")
    opened = []

    def recording_open(*args, **kwargs):
        opened.append((args, kwargs, open(*args, **kwargs)))
        return opened[-1][2]

    # The namespace's `open` takes the place of the built-in.
    monkeypatch.setattr(vandrel, "open", recording_open, raising=False)
    path = form_file(content)
    with pytest.raises(error) as excinfo:
        vandrel.read_data_from_file(path)
    assert [(args, kwargs) for args, kwargs, _ in opened] == [((path, "r"), {})]
    assert opened[0][2].closed
    # Our entry stands between the caller and the parser's own frames.
    names = [entry.name for entry in traceback.extract_tb(excinfo.tb)]
    assert names[1] == "Vandrel.read_data_from_file" and len(names) > 2


def test_missing_file_is_not_opened(vandrel, tmp_path, monkeypatch):
    monkeypatch.setattr(vandrel, "open", lambda *a: pytest.fail("opened"), raising=False)
    with pytest.raises(FileNotFoundError):
        vandrel.read_data_from_file(str(tmp_path / "form_data.txt"))


def test_uses_the_namespace_json_and_os(vandrel, form_file, monkeypatch):
    path = form_file("ignored")
    monkeypatch.setattr(vandrel, "json", type("J", (), {"load": staticmethod(lambda f: ("parsed", f.read()))}))
    assert vandrel.read_data_from_file(path) == ("parsed", "ignored")
    sizes = type("S", (), {"st_size": 0})
    monkeypatch.setattr(vandrel, "os", type("O", (), {"stat": staticmethod(lambda p: sizes)}))
    assert vandrel.read_data_from_file(path) is None
