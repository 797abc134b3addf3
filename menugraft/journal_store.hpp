// Where the rewrite keeps its journals, and how it reads one back: only what it provably made itself.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"

namespace menugraft {

// The facts of an os.stat result that tell one file from another and say what it is. The device and
// inode stay Python integers: Windows gives file ids of up to 128 bits.
struct FileFacts {
  capi::Ref device;
  capi::Ref inode;
  long mode = 0;
  long long size = 0;
};

// Whether `a` and `b` describe the same file, of the same kind and size: 1, 0, or -1 with the exception set.
int same_facts(const FileFacts& a, const FileFacts& b) noexcept;

// Reads them from `status`; false with the exception set.
bool read_facts(PyObject* status, FileFacts& facts) noexcept;

// Why the file `status` (its os.lstat) is not one this process's user made as the rewrite makes its files
// (journals and temporaries alike): a regular file, this user's, mode 0600; owners and modes only where os
// keeps them (not on Windows). Empty where it is one, and empty with the exception set on an error: tell
// them apart by PyErr_Occurred().
capi::Ref why_not_made_as_ours(PyObject* os, PyObject* status, const FileFacts& facts) noexcept;

// What the per-user journal folder turned out to be.
enum class Folder {
  ours,     // `folder` is set: a folder of this user's that no one else may use
  absent,   // there is none (and none was to be made)
  refused,  // `reason` says why it cannot be used: none can be made, or it is not provably ours
  failed,   // the exception is set
};

// The folder of this user's journals: <LOCALAPPDATA>\Menugraft on Windows, and elsewhere
// <XDG_STATE_HOME or ~/.local/state>/menugraft; made, mode 0700, when `make` is set.
Folder journal_folder(PyObject* os, bool make, capi::Ref& folder, capi::Ref& reason) noexcept;

// What was found under a journal's name.
enum class Found {
  nothing,  // no file of that name
  journal,  // `content` holds the whole file: a regular file of this user's, made as the rewrite makes it
  ignored,  // something else, left as it is; `reason` says what
  failed,   // the exception is set
};

// Reads the journal at `path` when it is provably one the rewrite made: a regular file, not a link (not
// followed), this user's, mode 0600, the same file before and after it is opened (without blocking, so a
// FIFO swapped in cannot hang the edit), and no larger than `limit` bytes.
Found read_own_journal(PyObject* os, PyObject* path, long long limit, capi::Ref& content,
                       capi::Ref& reason) noexcept;

}  // namespace menugraft
