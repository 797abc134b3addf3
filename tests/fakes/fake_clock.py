"""Virtual clock for the live session: the `time()` and `sleep()` of the time module, never waiting.

Both calls are recorded in the fake Rotamat's log, so a session's pauses appear in order among its host calls,
and consult its script under "time.time" and "time.sleep" (for a call that should fail; answers are unused).
"""

import Rotamat


class FakeClock:
    def __init__(self, now=1000.0):
        self.now = now

    def time(self):
        Rotamat.record("time.time", (), {})
        Rotamat.answer("time.time", (), {})
        return self.now

    def sleep(self, seconds):
        Rotamat.record("time.sleep", (seconds,), {})
        Rotamat.answer("time.sleep", (seconds,), {})
        self.now += seconds

    def advance(self, seconds):
        """Time passing outside the session's own pauses, e.g. while the host answers."""
        self.now += seconds
