# Types of the Vandrel strategy module, for editors and type checkers; the module itself has no docstrings.
# PyInstaller reads the imports of a stub beside an extension as the extension's own: this one imports
# only modules that exist at run time.
#
# Money amounts are Python numbers, used with Python's own arithmetic: int, float (bool counts as an int),
# Fraction, or Decimal (which mixes with ints but not with floats or fractions). Casino, table, currency
# and version are the host's own values, handed to its operations unchanged: Any is the truth there.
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

# The host's modules, imported when Vandrel loads.
Rotamat: ModuleType
Live_Graph: ModuleType

# What json.load makes of the saved form data (the host writes an object), or None for an empty file.
def read_data_from_file(file_path: _FilePath, /) -> Any: ...

# data.get("option_menu_DS_vandrel"): the saved value unchanged ("1" to "6" as the host saves it), or None.
def process_data(data: Any, /) -> Any: ...

# Plays one live session through the host; the session's record and report go to the host's operations.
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
) -> None: ...

# One simulated session: "yes" when it reached the goal.
def Vandrel_Simulator(base_unit: _Amount, initial_balance: _Amount, goal: _Amount, max_loss: _Amount) -> Literal["yes", "no"]: ...

# The percentage of 10000 simulated sessions that reach the goal, 0.0 to 100.0 with at most two decimals.
def Vandrel_Percentage(base_unit: _Amount, initial_balance: _Amount, goal: _Amount, max_loss: _Amount) -> float: ...

# The best of the host's base units for the table (the very value from the host's list) and its percentage.
def Vandrel_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: _Amount, goal: _Amount, max_loss: _Amount
) -> tuple[Any, float]: ...
