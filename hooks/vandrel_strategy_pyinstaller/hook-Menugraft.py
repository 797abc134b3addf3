# What Menugraft imports: builtins (its __builtins__), os and sys in its module body, and tempfile for
# the rewrite of a UI file. tests/test_pyinstaller.py keeps this list equal to what the module imports;
# a module imported on one platform only goes in under `if os.name == ...`, as PyInstaller builds on
# the platform it builds for.
hiddenimports = ["builtins", "os", "sys", "tempfile"]
