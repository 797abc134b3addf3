"""tools/long_work.py: the bound on work that cannot be foreseen, the elapsed-time display, Ctrl-C, and the
rough durations the demo and the tool print."""

import _thread
import io
import signal
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import long_work  # noqa: E402


class _Terminal(io.StringIO):
    def isatty(self):
        return True


def _spin():
    # Python code, which checks for signals as it runs, as the estimate does between its slices.
    while True:
        pass


def test_work_within_the_bound_gives_its_answer_and_leaves_no_interrupt_behind():
    handler = signal.getsignal(signal.SIGINT)
    assert long_work.bounded(lambda: 42, 0.05, "work") == 42
    # Past the bound now: nothing may arrive late.
    for _ in range(10**5):
        pass
    assert signal.getsignal(signal.SIGINT) is handler


def test_work_past_the_bound_is_stopped():
    with pytest.raises(long_work.BoundReached, match=r"^estimate stopped after 0\.05 s$"):
        long_work.bounded(_spin, 0.05, "estimate")


def test_ctrl_c_during_the_work_is_a_keyboard_interrupt():
    def interrupted():
        _thread.interrupt_main(signal.SIGINT)
        _spin()

    with pytest.raises(KeyboardInterrupt):
        long_work.bounded(interrupted, 60, "work")


@pytest.mark.parametrize(("stream", "shown"), [(_Terminal, True), (io.StringIO, False)], ids=["terminal", "piped"])
def test_elapsed_time_only_on_a_terminal(monkeypatch, stream, shown):
    monkeypatch.setattr(long_work, "DISPLAY_STEP", 0.01)
    errors = stream()
    with pytest.raises(long_work.BoundReached):
        long_work.bounded(_spin, 0.3, "search", stream=errors)
    if shown:
        assert "\rsearch: 0 s elapsed, stopped at 0.3 s " in errors.getvalue()
        assert errors.getvalue().endswith("\r\033[K")
    else:
        assert errors.getvalue() == ""


@pytest.mark.parametrize(
    ("seconds", "text"),
    [
        (0.25, "about 0.25 s"),
        (42, "about 42 s"),
        (90, "about 1.5 min"),
        (4 * 3600, "about 4 hours"),
        (41712374407.6 * 10000 * 4e-9, "about 19.3 days"),
        (3e16, "about 9.5e+08 years"),
    ],
)
def test_duration(seconds, text):
    assert long_work.duration(seconds) == text
