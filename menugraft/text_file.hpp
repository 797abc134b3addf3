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

// Replaces the file's content with `new_lines` (as writelines in text mode "w" writes them), once the whole
// new text is made and checked: a regular file with one link through a temporary file in its folder that
// is renamed over it, so that a failed write leaves it as it was; a regular file that must keep its inode
// (a hard link, a folder that takes no new file, an owner or attributes that cannot be kept) in place
// through a journal (journal.hpp); a descriptor, device or FIFO with the plain open(file_path, "w"). The
// caller holds the file's lock. False with the exception set.
bool replace_lines(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept;

}  // namespace menugraft
