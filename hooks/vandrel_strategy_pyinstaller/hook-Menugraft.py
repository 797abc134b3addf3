# What Menugraft imports: builtins (its __builtins__), os and sys in its module body, tempfile for the
# rewrite of a UI file, and on POSIX fcntl for the file locks (Windows has none, and the module goes on
# without a lock there). tests/test_pyinstaller_hooks.py keeps this list equal to what the module imports.
# A module imported on one platform only is added under a test of os.name: PyInstaller runs on the
# platform it builds for.
import os

hiddenimports = ["builtins", "os", "sys", "tempfile"]
if os.name == "posix":
    hiddenimports.append("fcntl")
