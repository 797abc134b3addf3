// Exclusive locks on whole files, through Python's fcntl.flock where the platform has it.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "capi/ref.hpp"

namespace menugraft {

// owner.A | owner.B | ... for the named flag constants; null with the exception set. Each name is looked up
// only once the one before it was found, so no lookup runs with an error pending.
capi::Ref or_flags(PyObject* owner, std::initializer_list<const char*> names) noexcept;

// Whether an os.stat result describes a regular file: 1, 0, or -1 with the exception set.
int is_regular_file(PyObject* stat_result) noexcept;

// os.path.samestat(a, b) as a truth value: 1, 0, or -1 with the exception set.
int same_file(PyObject* os, PyObject* a, PyObject* b) noexcept;

// The fcntl module, or None where Python has none (Windows); null with the exception set only for an
// interrupt or an exit request.
capi::Ref flock_module() noexcept;

// flock(fd, LOCK_EX | LOCK_NB): 1 when the lock is now held, 0 when another descriptor holds it, -1 with
// the exception set (an OSError where the file takes no lock).
int try_lock(PyObject* fcntl, PyObject* fd) noexcept;

// Opens the regular file at `path` and waits for its exclusive lock; when the file was replaced while
// waiting, locks the one that is there now. The locked descriptor (an int), or None where no lock can be
// had (no fcntl, not a regular file, no access, a file system without locks); null with the exception
// set only for an interrupt or an exit request.
capi::Ref hold_file(PyObject* module, PyObject* path) noexcept;

// Closes a descriptor from hold_file, which lets the lock go; an exception already pending stays, and
// the close's own error is dropped, since the lock goes with the descriptor whatever close reports.
void let_go(PyObject* module, PyObject* fd) noexcept;

}  // namespace menugraft
