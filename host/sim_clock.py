"""Virtual session clock: the `time()` and `sleep()` of the time module, without any waiting.

The demo assigns one of these to the strategy module's `time` and hands the same object to the
simulated table, so the strategy's pauses move the table's betting rhythm forward at once.
"""


class VirtualClock:
    def __init__(self, start=0.0):
        self._now = float(start)

    def time(self):
        return self._now

    def sleep(self, seconds):
        # Same refusals as time.sleep, so a bad pause fails here as it would at the real pace.
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
            raise TypeError(f"'{type(seconds).__name__}' object cannot be interpreted as an integer")
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self._now += seconds
