"""What each built binary imports and exports, checked against what its platform allows.

A failed check raises BinaryError naming the file and what is wrong; a passed one returns a one-line
summary for the log.
"""

import re
from pathlib import Path

import lief

lief.logging.disable()

# Windows: the interpreter's DLL, the kernel, and the UCRT's api-ms-win-crt-* sets, as the official
# CPython for Windows itself imports them.
WINDOWS_SYSTEM = re.compile(r"(?i)(kernel32\.dll|api-ms-win-crt-[a-z]+-l1-1-0\.dll)")

# macOS: zig links its own C++ runtime statically, and its linker exports the runtime's replaceable
# operator new and delete (weak definitions) and two symbols the linker itself defines; it ignores an
# exported-symbols list. Harmless: dyld coalesces weak definitions of the same name across images, and
# every one of them, the system's and this copy, allocates with the same malloc of libSystem and frees
# with its free, so memory passed between them matches; the two linker symbols name this image's own
# header and are never left undefined in another image.
MACOS_RUNTIME_WEAK = {
    f"__Z{kind}{args}"
    for kind in ("nw", "na")
    for args in ("m", "mSt11align_val_t")
} | {
    f"__Z{kind}{args}"
    for kind in ("dl", "da")
    for args in ("Pv", "PvSt11align_val_t", "Pvm", "PvmSt11align_val_t")
}
MACOS_LINKER_DEFINED = {"__mh_dylib_header", "___dso_handle"}
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
FLAT_LOOKUP = -2

# Linux: the C and C++ runtimes and the dynamic loader (thread-local storage is resolved there), never
# libpython (the interpreter supplies its symbols); all of them are on manylinux's list of system libraries.
LINUX_SYSTEM = re.compile(r"lib(c|m|stdc\+\+|gcc_s)\.so\.\d+|ld-linux-x86-64\.so\.2")


class BinaryError(Exception):
    pass


def _parse(path, kind):
    binary = lief.parse(str(path))
    if binary is None or not isinstance(binary, kind):
        raise BinaryError(f"{path}: not a {kind.__module__.split('.')[-1]} binary")
    return binary


def check_windows(path, module, python_version):
    """A win_amd64 extension module (or, with module=None, a console program that needs no Python)."""
    binary = _parse(path, lief.PE.Binary)
    if binary.header.machine != lief.PE.Header.MACHINE_TYPES.AMD64:
        raise BinaryError(f"{path}: machine {binary.header.machine}, not AMD64")
    dll = f"python{python_version.replace('.', '')}.dll" if module else None
    imports = {entry.name: len(entry.entries) for entry in binary.imports}
    wrong = sorted(name for name in imports if not WINDOWS_SYSTEM.fullmatch(name) and name.lower() != dll)
    if wrong:
        raise BinaryError(f"{path}: imports {', '.join(wrong)}")
    exports = sorted(entry.name for entry in binary.get_export().entries) if binary.has_exports else []
    if module is None:
        if exports:
            raise BinaryError(f"{path}: a program that exports {exports}")
        return f"{Path(path).name}: imports {', '.join(sorted(imports))}"
    if dll not in imports:
        raise BinaryError(f"{path}: does not import {dll}")
    if not binary.header.has_characteristic(lief.PE.Header.CHARACTERISTICS.DLL):
        raise BinaryError(f"{path}: not a DLL")
    if exports != [f"PyInit_{module}"]:
        raise BinaryError(f"{path}: exports {exports}, not PyInit_{module} alone")
    crt = sum(1 for name in imports if name.lower().startswith("api-ms-win-crt-"))
    return (f"{Path(path).name}: exports PyInit_{module}; imports {imports[dll]} names of {dll}, "
            f"{imports.get('KERNEL32.dll', 0)} of KERNEL32.dll, {crt} api-ms-win-crt sets")


def check_macos(path, module, cpu, minimum):
    """A macOS extension module for `cpu` ("ARM64" or "X86_64") that loads on macOS `minimum` ("11.0")."""
    binary = _parse(path, lief.MachO.Binary)
    if binary.header.cpu_type.name != cpu:
        raise BinaryError(f"{path}: cpu {binary.header.cpu_type.name}, not {cpu}")
    if binary.header.file_type not in (lief.MachO.Header.FILE_TYPE.DYLIB, lief.MachO.Header.FILE_TYPE.BUNDLE):
        raise BinaryError(f"{path}: file type {binary.header.file_type}")
    found = _macos_minimum(binary)
    if found != minimum:
        raise BinaryError(f"{path}: minimum macOS {found}, not {minimum}")
    # Apple silicon loads only signed code; the linker's ad-hoc signature is enough.
    if cpu == "ARM64" and not binary.has_code_signature:
        raise BinaryError(f"{path}: no code signature")
    libraries = sorted(
        library.name for library in binary.libraries if library.command != lief.MachO.LoadCommand.TYPE.ID_DYLIB
    )
    if libraries != [LIBSYSTEM]:
        raise BinaryError(f"{path}: loads {libraries}, not {LIBSYSTEM} alone")
    flat, system, weak_imports = set(), set(), set()
    for binding in binary.bindings:
        if binding.symbol is None or binding.binding_class == lief.MachO.DyldBindingInfo.CLASS.WEAK:
            continue
        name = binding.symbol.name
        if binding.library_ordinal == FLAT_LOOKUP:
            flat.add(name)
        elif binding.library_ordinal == 1:
            system.add(name)
            if binding.weak_import:
                weak_imports.add(name)
        else:
            raise BinaryError(f"{path}: {name} bound to library {binding.library_ordinal}")
    # The interpreter supplies these at load time (-undefined dynamic_lookup); nothing else may be left so.
    strays = sorted(name for name in flat if not re.match(r"__?Py", name))
    if strays or not flat:
        raise BinaryError(f"{path}: left to the interpreter: {strays or 'nothing'}")
    exports = {symbol.name: symbol for symbol in binary.exported_symbols}
    expected = f"_PyInit_{module}"
    unexpected = sorted(set(exports) - {expected} - MACOS_RUNTIME_WEAK - MACOS_LINKER_DEFINED)
    if expected not in exports or unexpected:
        raise BinaryError(f"{path}: exports {sorted(exports)}")
    strong = sorted(name for name in set(exports) & MACOS_RUNTIME_WEAK if not _is_weak(exports[name]))
    if strong:
        raise BinaryError(f"{path}: {strong} exported as strong definitions")
    extra = sorted(set(exports) - {expected})
    return (f"{Path(path).name}: exports {expected} and {len(extra)} runtime/linker symbols; loads "
            f"libSystem ({len(system)} names, weak: {', '.join(sorted(weak_imports)) or 'none'}); "
            f"{len(flat)} Python names left to the interpreter; macOS {found}")


def _macos_minimum(binary):
    if binary.has_build_version:
        version = binary.build_version.minos
    elif binary.has_version_min:
        version = binary.version_min.version
    else:
        return None
    return f"{version[0]}.{version[1]}"


def _is_weak(symbol):
    return symbol.has_export_info and lief.MachO.ExportInfo.FLAGS.WEAK_DEFINITION in symbol.export_info.flags_list


def check_linux(path, module):
    """A native Linux extension module: PyInit_<module> is the only symbol it defines for others."""
    binary = _parse(path, lief.ELF.Binary)
    needed = sorted(library for library in binary.libraries)
    wrong = [library for library in needed if not LINUX_SYSTEM.fullmatch(library)]
    if wrong:
        raise BinaryError(f"{path}: needs {wrong}")
    exports = sorted({symbol.name for symbol in binary.dynamic_symbols if symbol.exported})
    if exports != [f"PyInit_{module}"]:
        shown = exports if len(exports) <= 8 else exports[:8] + [f"... {len(exports)} in all"]
        raise BinaryError(f"{path}: exports {shown}, not PyInit_{module} alone")
    return f"{Path(path).name}: exports PyInit_{module}; needs {', '.join(needed)}"
