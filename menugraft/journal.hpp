// The rewrite in place for a regular file that cannot be replaced, made crash-safe by a journal beside it.
#pragma once

#include <Python.h>

#include "menugraft/file_lock.hpp"

namespace menugraft {

// Writes `data` (the new text as bytes) into the regular file `target` (its real path; `status` its
// os.stat) in place, first into a journal in its folder where the folder takes one. False with the
// exception set; the journal then stays for the next edit to finish.
bool rewrite_in_place(PyObject* module, PyObject* os, PyObject* target, PyObject* status,
                      PyObject* data) noexcept;

// Finishes a rewrite in place of the file at `file_path` that was interrupted, or drops its journal where
// the file no longer holds what that rewrite left. Runs under the file's lock, before the file is read.
// False with the exception set.
bool finish_interrupted_rewrite(PyObject* module, PyObject* file_path) noexcept;

// The start of every edit of a file: its lock taken (where none can be had, the edit goes on without),
// then an interrupted rewrite of it finished, before the file is read. False with the exception set (the
// wait for the lock gave up, an interrupt).
bool begin_edit(PyObject* module, PyObject* file_path, FileLock& lock) noexcept;

// os.fsync of the folder, so that a rename or removal in it survives a power loss (POSIX; Windows opens
// no folder as a file). A file system that cannot sync a folder is let be.
bool sync_folder(PyObject* os, PyObject* folder) noexcept;

}  // namespace menugraft
