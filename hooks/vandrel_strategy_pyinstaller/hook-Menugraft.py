# What Menugraft imports: builtins (its __builtins__), os and sys in its module body, and tempfile for the
# rewrite of a UI file. tests/test_pyinstaller_hooks.py keeps this list equal to what the module imports.
# A module imported on one platform only is added under a test of os.name: PyInstaller runs on the
# platform it builds for.
hiddenimports = ["builtins", "os", "sys", "tempfile"]
