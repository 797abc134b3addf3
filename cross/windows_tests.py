"""Runs native tests against the Windows builds of their programs under wine (make cross).

The kernel's tests drive the kernel tool that cross/build.py built for Windows, chosen through
VANDREL_KERNEL_TOOL, and compare it with the modules of cross/build.py's native build for this Python;
other tests named on the command line build their own Windows programs with the zig of this environment.
A skipped test fails the run: here every Windows form is meant to run.
"""

import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build" / "cross"
# Wine without its desktop integration, the .NET and browser prompts, or its debug channels on stderr.
WINE_SETTINGS = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree,mshtml="}


def native_module_folders():
    """The folders of the native build's modules for this interpreter, which this environment lacks."""
    native = OUT / f"linux_x86_64-cp{sys.version_info.major}{sys.version_info.minor}"
    found = sorted({str(module.parent) for module in native.rglob(f"*{sysconfig.get_config_var('EXT_SUFFIX')}")})
    if not found:
        sys.exit(f"cross: no modules built in {native}: cross/build.py builds them")
    return found


def main(tests):
    wine = shutil.which("wine64") or shutil.which("wine")
    if wine is None:
        sys.exit("cross: no wine (Debian's wine64): make wine installs it")
    tool = (OUT / "kernel-tool-windows").read_text().strip()
    # A prefix of its own, outside the source tree: its drive Z: is a link to the root folder, which any
    # walk of the tree that follows links (the sdist's) would follow.
    prefix = tempfile.mkdtemp(prefix="vandrel-wine-")
    env = {**os.environ, **WINE_SETTINGS, "WINEPREFIX": prefix, "VANDREL_KERNEL_TOOL": shlex.join([wine, tool]),
           "PYTHONPATH": os.pathsep.join(native_module_folders())}
    report = OUT / "windows-tests.xml"
    try:
        # A new prefix takes a while to set up and says so on stderr: done once, before the tests.
        subprocess.run([shutil.which("wineboot") or "wineboot", "-i"], env=env, capture_output=True, check=True)
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", f"--junitxml={report}", *tests],
            cwd=ROOT, env=env,
        )
    finally:
        # The prefix's server lingers a few seconds after its last program: wait until it is gone.
        subprocess.run([shutil.which("wineserver") or "wineserver", "-w"], env=env, check=False)
        shutil.rmtree(prefix, ignore_errors=True)
    if done.returncode != 0:
        sys.exit(done.returncode)
    suite = ElementTree.parse(report).getroot()
    suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
    ran, skipped = int(suite.get("tests")), int(suite.get("skipped"))
    if ran == 0 or skipped:
        sys.exit(f"cross: {ran} tests ran under wine, {skipped} of them skipped")
    print(f"cross: {ran} tests passed against the Windows programs under wine", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
