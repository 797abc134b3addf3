// Text files as the module's functions use them: read whole through `open`, rewritten atomically.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"

namespace menugraft {

// with open(file_path, "r") as file: return file.readlines()
capi::Ref read_lines(PyObject* module, PyObject* file_path) noexcept;

// with open(file_path, "r") as file: return file.read()
capi::Ref read_text(PyObject* module, PyObject* file_path) noexcept;

// Replaces the file's content with `new_lines` (written with `writelines` in text mode "w"), through a
// temporary file in the same folder: 0, or -1 with the exception set and the file as it was. A file
// descriptor, which names no folder, gets the plain rewrite.
int replace_lines(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept;

}  // namespace menugraft
