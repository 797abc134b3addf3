"""Recording fakes of the host's modules. conftest.py installs Rotamat and Live_Graph from this folder
(RECORDING) under the host's names (tools/host_modules.py); the fake clock is imported as fakes.fake_clock."""

from pathlib import Path

# The recording host: the folder that host_modules.install() loads the fakes from.
RECORDING = Path(__file__).resolve().parent
