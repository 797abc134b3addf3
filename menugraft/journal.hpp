// The rewrite in place for a regular file that cannot be replaced, made crash-safe by a journal kept in the
// user's own folder (journal_store.hpp).
#pragma once

#include <Python.h>

#include "menugraft/file_lock.hpp"

namespace menugraft {

// Writes `data` (the new text as bytes) into the regular file `target` (its real path; `status` its
// os.stat) in place, after its journal is complete. Where no journal can be kept, the file is left
// untouched and an OSError says why; where the write fails part-way, the old text is written back. False
// with the exception set.
bool rewrite_in_place(PyObject* module, PyObject* os, PyObject* target, PyObject* status,
                      PyObject* data) noexcept;

// Whether finish_interrupted_rewrite() prints its notice on something under a journal's name that is not
// the rewrite's own; a caller whose edit runs it once more right after says nothing the first time.
enum class Notice { say, quiet };

// Finishes a rewrite in place of the file at `file_path` that was interrupted, or drops its journal where
// the file does not hold a state that rewrite left. Runs under the file's lock, before the file is read.
// False with the exception set.
bool finish_interrupted_rewrite(PyObject* module, PyObject* file_path, Notice notice) noexcept;

// The start of every edit of a file: its lock taken (where none can be had, the edit goes on without),
// then an interrupted rewrite of it finished, before the file is read. False with the exception set (the
// wait for the lock gave up, an interrupt).
bool begin_edit(PyObject* module, PyObject* file_path, FileLock& lock) noexcept;

// os.fsync of the folder, so that a rename or removal in it survives a power loss (POSIX; Windows opens
// no folder as a file). A file system that cannot sync a folder is let be.
bool sync_folder(PyObject* os, PyObject* folder) noexcept;

}  // namespace menugraft
