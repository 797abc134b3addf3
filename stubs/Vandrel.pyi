"""The Vandrel roulette betting strategy: a live session through the host's operations, and its analysis.

Money amounts are Python numbers, used with Python's own arithmetic: int, float (bool counts as an int),
Fraction, or Decimal (which mixes with ints but not with floats or fractions). Casino, table, currency and
version are the host's own values, handed to its operations unchanged. What the module calls of the host
is written down in docs/host-contract.md.

Every function refuses, with a ValueError and before it draws or calls the host, what no table can play: a
base unit not above 0 ("base_unit must be positive"), an amount that is not finite ("goal must be a finite
number, got inf"), and an amount at or past 2**47 hundredths in magnitude, where floats no longer keep a
balance's cents ("initial_balance must be below 1407374883553.28 in magnitude (2**47 hundredths, past which
cents are not kept exactly), got 1e+30").
"""

# Types for editors and type checkers; the module itself has no docstrings. PyInstaller reads the imports of
# a stub beside an extension as the extension's own: this one imports only modules that exist at run time.
import json as json
import os as os
import random as random
import time as time
from datetime import datetime as datetime
from decimal import Decimal
from fractions import Fraction
from types import ModuleType
from typing import Any, Literal, TypeAlias

_Amount: TypeAlias = float | Fraction | Decimal
# What open() and os.stat() take.
_FilePath: TypeAlias = int | str | bytes | os.PathLike[str] | os.PathLike[bytes]

Rotamat: ModuleType
"""The host's automation, record and report operations, imported when Vandrel loads."""
Live_Graph: ModuleType
"""The host's statistics window module, imported when Vandrel loads."""

def read_data_from_file(file_path: _FilePath, /) -> Any:
    """What json.load makes of the saved form data (the host writes an object), or None for an empty file."""

def process_data(data: Any, /) -> Any:
    """data.get("option_menu_DS_vandrel"): the saved value unchanged ("1" to "6" as the host saves it) or None."""

def Vandrel_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: _Amount,
    initial_balance: _Amount,
    goal: _Amount,
    max_loss: _Amount,
    number: int,
    to_addr: Any,
    version: Any,
    liveStats: object,
) -> None:
    """Plays one live session on the table through the host; the record and the report go to the host.

    number is the double street to leave open (1 to 6), or 0 to take it from the saved form data, which the
    session then empties. The session stops at the goal, where the next stake would take the balance below
    initial_balance - max_loss or below zero, or above the table's limit; it ends "Won", "Lost",
    "Table Limit" or "Tied". It blocks for the whole session and takes its clock from the module's time.
    """

def Vandrel_Simulator(base_unit: _Amount, initial_balance: _Amount, goal: _Amount, max_loss: _Amount) -> Literal["yes", "no"]:
    """One simulated session on the module's random: "yes" when it reached the goal."""

def Vandrel_Percentage(base_unit: _Amount, initial_balance: _Amount, goal: _Amount, max_loss: _Amount) -> float:
    """The percentage of 10000 simulated sessions that reach the goal: 0.0 to 100.0, at most two decimals."""

def Vandrel_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: _Amount, goal: _Amount, max_loss: _Amount
) -> tuple[Any, float]:
    """The best of the host's base units for the table and its percentage.

    The base unit is the very value from the host's list (Rotamat.get_base_units). A unit qualifies when it is
    at most the goal, the balance and the maximum loss and the live session would play it; one that does not
    gets 0.0 and no estimate, and when none qualifies the answer is the first unit with 0.0.
    """
