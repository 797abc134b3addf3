"""Long work as the demo and the exact-odds tool run it: foreseen where it can be, bounded where it cannot.

An estimate plays 10000 sessions, so it takes about 10000 times a session's expected rounds (which the
exact chance gives) times the time of one simulated round, measured here once on a short estimate. Work
foreseen to take longer than the bound is not started. Work that cannot be foreseen runs with its
elapsed time on display (on a terminal) and is stopped at the bound: a watcher thread interrupts the
main thread, and the estimate, which checks for signals as it goes, ends there.
"""

import _thread
import contextlib
import io
import random
import signal
import sys
import threading
import time

# Seconds of foreseen work that the demo and the tool take on without asking (--max-seconds).
DEFAULT_BOUND = 30.0
SESSIONS = 10000

# The setting that measures a round: 29.39 expected rounds a session, about 3 * 10**5 rounds in all.
CALIBRATION = (1, 100, 50, 50)
CALIBRATION_STATES = 1000

# Seconds between two updates of the elapsed time on display.
DISPLAY_STEP = 1.0


class BoundReached(Exception):
    """The work was stopped at its bound."""


def round_seconds(vandrel, odds):
    """Seconds per simulated round of an estimate here, from one short estimate (silent; the shared
    generator is left as it was found)."""
    rounds = SESSIONS * odds.exact_chance(*CALIBRATION, CALIBRATION_STATES).expected_rounds
    state = random.getstate()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            begin = time.perf_counter()
            vandrel.Vandrel_Percentage(*CALIBRATION)
            seconds = time.perf_counter() - begin
    finally:
        random.setstate(state)
    return seconds / rounds


def duration(seconds):
    """A rough length of time for a person: "about 3 s", "about 4.2 hours", "about 1.3e+06 years"."""
    for unit, size in (("years", 365.25 * 86400), ("days", 86400), ("hours", 3600), ("min", 60)):
        if seconds >= size:
            value = seconds / size
            return f"about {value:.3g} {unit}" if value < 1e6 else f"about {value:.2g} {unit}"
    return f"about {seconds:.2g} s"


class _Watch:
    """The bound's watcher and the elapsed-time display, for one piece of work."""

    def __init__(self, bound, what, stream, clock):
        self.bound, self.what, self.stream, self.clock = bound, what, stream, clock
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.fired = False
        self.shown = False
        self.started = clock()

    def run(self):
        while True:
            elapsed = self.clock() - self.started
            if elapsed >= self.bound:
                with self.lock:
                    if not self.done.is_set():
                        self.fired = True
                        _thread.interrupt_main(signal.SIGINT)
                return
            if elapsed >= DISPLAY_STEP and self.stream.isatty():
                self.stream.write(f"\r{self.what}: {elapsed:.0f} s elapsed, stopped at {self.bound:g} s ")
                self.stream.flush()
                self.shown = True
            if self.done.wait(min(DISPLAY_STEP, self.bound - elapsed)):
                return

    def finish(self):
        with self.lock:
            self.done.set()
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _let_pending_handlers_run():
    # Entering a Python function runs the signal handlers that are pending for the main thread.
    pass


def bounded(work, bound, what, *, stream=None, clock=time.monotonic):
    """work(), stopped with BoundReached after `bound` seconds. A Ctrl-C during it is a KeyboardInterrupt,
    as ever. `what` names the work in the display of its elapsed time, shown on a terminal only."""
    watch = _Watch(bound, what, sys.stderr if stream is None else stream, clock)

    def on_interrupt(signum, frame):
        with watch.lock:
            fired, done = watch.fired, watch.done.is_set()
        if not fired:
            raise KeyboardInterrupt
        if not done:
            raise BoundReached(f"{what} stopped after {bound:g} s")

    previous = signal.signal(signal.SIGINT, on_interrupt)
    watcher = threading.Thread(target=watch.run, name="bound watcher", daemon=True)
    try:
        watcher.start()
        try:
            return work()
        finally:
            watch.finish()
            watcher.join()
            _let_pending_handlers_run()
    finally:
        signal.signal(signal.SIGINT, previous)
