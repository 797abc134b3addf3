# What Vandrel imports when it loads: builtins (its __builtins__), then in this order the host's Rotamat
# and Live_Graph and the standard time, random, datetime, os and json. Naming the host's two modules
# gives a host that lacks one PyInstaller's warning at build time instead of a ModuleNotFoundError on
# its users' machines. tests/test_pyinstaller.py keeps this list equal to what the module imports; a
# module imported on one platform only goes in under `if os.name == ...`, as PyInstaller builds on the
# platform it builds for.
hiddenimports = ["builtins", "Rotamat", "Live_Graph", "time", "random", "datetime", "os", "json"]
