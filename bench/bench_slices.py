"""The estimate's slices: what they cost, and what they leave a host's other threads.

- Overhead: the estimate with slices of the default switch interval against the same estimate with one
  slice for the whole run (a switch interval longer than the run), interleaved, best of REPEATS.
- Sharing: a main thread that ticks every 10 ms while a worker thread runs the estimate, against the same
  main thread with no estimate running, over the same span.
"""

import contextlib
import io
import random
import statistics
import sys
import threading
import time

import Vandrel

SEED = 20240521
CASE = (0.05, 1000, 100, 500)
REPEATS = 9
MAX_OVERHEAD = 0.02
MIN_TICK_SHARE = 0.8
TICK = 0.01


def estimate(switch_interval):
    previous = sys.getswitchinterval()
    sys.setswitchinterval(switch_interval)
    try:
        random.seed(SEED)
        begin = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            answer = Vandrel.Vandrel_Percentage(*CASE)
        return time.perf_counter() - begin, (answer, random.getstate())
    finally:
        sys.setswitchinterval(previous)


def ticks_during(span, work=None):
    """Ticks of the calling thread over `span` seconds, with `work` running on a worker meanwhile."""
    worker = threading.Thread(target=work) if work is not None else None
    count = 0
    begin = time.perf_counter()
    if worker is not None:
        worker.start()
    while time.perf_counter() - begin < span:
        time.sleep(TICK)
        count += 1
    if worker is not None:
        worker.join()
    return count


def report():
    print(f"Vandrel_Percentage{CASE} with slices against one slice", flush=True)
    sliced, whole = [], []
    for repeat in range(REPEATS):
        # Each first in turn, so that neither always runs on a machine warmed by the other.
        for sliced_run in (True, False) if repeat % 2 else (False, True):
            if sliced_run:
                t, ours = estimate(sys.getswitchinterval())
                sliced.append(t)
            else:
                t, theirs = estimate(1000.0)
                whole.append(t)
    overhead = min(sliced) / min(whole) - 1
    same = ours == theirs
    print(f"  answer and generator state {'identical' if same else 'DIFFERENT'}")
    print(f"  sliced {min(sliced) * 1e3:9.2f} ms   one slice {min(whole) * 1e3:9.2f} ms   overhead "
          f"{overhead * 100:6.2f} % (target <= {MAX_OVERHEAD * 100:.0f} %, best of {REPEATS})")
    span = statistics.median(whole)
    print(f"main thread ticking every {TICK * 1e3:.0f} ms while a worker runs Vandrel_Percentage{CASE}",
          flush=True)
    shares = []
    with contextlib.redirect_stdout(io.StringIO()):
        for _ in range(3):
            busy = ticks_during(span, lambda: Vandrel.Vandrel_Percentage(*CASE))
            idle = ticks_during(span)
            shares.append(busy / idle)
    share = statistics.median(shares)
    print(f"  ticks with the estimate running: {share * 100:6.1f} % of those with none "
          f"(target >= {MIN_TICK_SHARE * 100:.0f} %, median of 3 spans of {span * 1e3:.0f} ms)")
    return same and overhead <= MAX_OVERHEAD and share >= MIN_TICK_SHARE
