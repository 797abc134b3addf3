// Text files as the module's functions use them: read whole through `open`, rewritten atomically where
// that keeps the file what it was.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"

namespace menugraft {

// with open(file_path, "r") as file: return file.readlines()
capi::Ref read_lines(PyObject* module, PyObject* file_path) noexcept;

// with open(file_path, "r") as file: return file.read()
capi::Ref read_text(PyObject* module, PyObject* file_path) noexcept;

// Replaces the file's content with `new_lines` (written with `writelines` in text mode "w"): a regular file
// with one link through a temporary file in its folder, so that a failed write leaves it as it was; any
// other path (a descriptor, a hard-linked file, a device or FIFO, a file in a folder that takes no new file,
// or one whose owner cannot be kept) with the plain open(file_path, "w"). False with the exception set.
bool replace_lines(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept;

}  // namespace menugraft
