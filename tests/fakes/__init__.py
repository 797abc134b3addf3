"""Recording fakes of the host's modules. conftest.py installs Rotamat and Live_Graph from this folder
under the host's names (tools/host_modules.py); the fake clock is imported as fakes.fake_clock."""
