"""PyInstaller hooks for the Vandrel and Menugraft extension modules.

PyInstaller cannot read the imports of a compiled extension, so each hook names the modules that its
extension imports at run time. PyInstaller finds this folder through the `pyinstaller40` entry point
`hook-dirs` of the distribution.
"""

import os


def get_hook_dirs():
    return [os.path.dirname(__file__)]
