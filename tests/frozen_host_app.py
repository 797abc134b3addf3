"""A stand-in host program, frozen with PyInstaller by test_frozen_host.py and run from the bundle.

Like a host that happens not to use them, its own code imports none of the standard modules that the
extensions need: whatever they import must reach the bundle through their hooks. It installs the
strategy into the bundled page, estimates a chance, and plays one session on the demo's simulated table
in virtual time, with the open double street from the saved form data (the test saves it, as the host
would, under the APPDATA it sets). Its data folder is host-data in the working directory.
"""

import Menugraft  # noqa: F401  (the import is the install, into the bundle root)
import Vandrel
import Rotamat
from sim_clock import VirtualClock

CASINO, TABLE, CURRENCY = "Frozen Casino", "Roulette 1", "EUR"

clock = VirtualClock(1_700_000_000.0)
host = Rotamat.start(clock, "host-data", out=lambda text: None)
host.open_table(CASINO, TABLE, CURRENCY, 100, seed=3)

# Vandrel.random is the interpreter's one random module, which the estimates draw from.
Vandrel.random.seed(1)
print("percentage", Vandrel.Vandrel_Percentage(1, 100, 50, 50).hex())

Vandrel.time = clock
Vandrel.Vandrel_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 20, 100, 0, "host@example.invalid", "frozen", False)
print("record", host.saved_records)
print("reports", len(host.sent))
