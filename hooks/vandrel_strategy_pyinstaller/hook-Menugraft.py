# What Menugraft imports: builtins (its __builtins__), os and sys in its module body, and io and tempfile
# for the rewrite of a UI file (its locks are native, on every platform). tests/test_pyinstaller_hooks.py
# keeps this list equal to what the module imports.
hiddenimports = ["builtins", "io", "os", "sys", "tempfile"]
