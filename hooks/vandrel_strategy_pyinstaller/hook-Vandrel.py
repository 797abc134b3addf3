# What Vandrel imports when it loads: builtins (its __builtins__), then in this order the host's Rotamat
# and Live_Graph and the standard time, random, datetime, os and json. Naming the host's two modules gives
# a host that lacks one PyInstaller's warning at build time instead of a ModuleNotFoundError on its users'
# machines. tests/test_pyinstaller_hooks.py keeps this list equal to what the module imports. A module
# imported on one platform only is added under a test of os.name: PyInstaller runs on the platform it
# builds for.
hiddenimports = ["builtins", "Rotamat", "Live_Graph", "time", "random", "datetime", "os", "json"]
