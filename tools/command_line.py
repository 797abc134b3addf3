"""What the demo and the exact-odds tool share on the command line: the input rules and the progress display.

Both take the same four amounts, so they accept and refuse the same values with the same words. Each
rule is an argparse type: its message names the value as it was typed, and argparse puts the
argument's name in front of it ("argument --goal: 'lots' is not a number").
"""

import argparse
import math
import sys
from pathlib import Path


def missing_environment(error):
    """Ends a tool run outside the project's environment with one line saying how to make it."""
    sys.exit(
        f"{Path(sys.argv[0]).name}: {error}: run `make build` to make the environment, then the tool with its Python"
        f" (.venv/bin/python {' '.join(sys.argv) or 'tools/exact_odds.py'})"
    )


try:
    from tqdm import tqdm
except ModuleNotFoundError as error:
    missing_environment(error)

BASE_UNIT_HELP = "stake on each covered double street at stage 1, above 0: with 0 nothing is staked and a session never ends"
BALANCE_HELP = "starting balance, above 0"
GOAL_HELP = "profit that wins the session, at or above 0: with 0 the session is won before its first round, and a goal below 0 could only mean the same"
MAX_LOSS_HELP = (
    "loss below the starting balance that the session may not go beyond, at or above 0: with 0 no stake can be risked,"
    " and a loss below 0 would put the floor above the starting balance"
)
MAX_SECONDS_HELP = (
    "seconds of work to take on: work foreseen to take longer is skipped, and work that cannot be foreseen is"
    " stopped there (default %(default)g)"
)
QUIET_HELP = "no progress display (it shows only on a terminal, after about a second of work)"

# Every function of the strategy refuses an amount at or past 2**47 hundredths: floats keep no cents there.
BOUND = 1407374883553.28

# Seconds of work before the progress display appears: shorter work ends before a display would help.
PROGRESS_DELAY = 1.0


def number(text):
    """An amount as the user typed it: an int when the text is one, else a finite float; below the bound."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        # float() takes "nan" and "inf", and turns "1e400" into inf: no session can be played with them.
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"{text!r} is not a finite number") from None
    if not -BOUND < value < BOUND:
        raise argparse.ArgumentTypeError(
            f"{text!r} must be below {BOUND} in magnitude (2**47 hundredths, past which cents are not kept exactly)"
        )
    return value


def above_zero(text):
    value = number(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text!r} must be above 0")
    return value


def at_least_zero(text):
    value = number(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} must be at least 0")
    return value


def positive_seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number of seconds")
    return value


def positive_integer(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive integer")
    return value


class _Progress(tqdm):
    # The display is updated from the work's own loop; tqdm's watchdog thread is not needed.
    monitor_interval = 0


def progress(quiet):
    """Progress bars for exact_odds.exact_chance: `bar(description, total)` on standard error.

    A bar shows only on a terminal (tqdm checks the stream) and after PROGRESS_DELAY seconds, and
    goes away when its work is done, so piped or short runs print exactly what they printed before.
    """

    def bar(description, total=None):
        return _Progress(
            desc=description,
            total=total,
            unit=" states",
            file=sys.stderr,
            delay=PROGRESS_DELAY,
            disable=True if quiet else None,
            leave=False,
            dynamic_ncols=True,
        )

    return bar
