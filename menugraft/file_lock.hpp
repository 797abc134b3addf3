// Exclusive locks on whole files, through Python's fcntl.flock where the platform has it.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"

namespace menugraft {

// The fcntl module, or None where Python has none (Windows); null with the exception set only for an
// interrupt or an exit request.
capi::Ref flock_module() noexcept;

// What flock(fd, LOCK_EX | LOCK_NB) found.
enum class TryLock {
  locked,  // the lock is now held through fd
  busy,    // another descriptor holds it
  failed,  // the exception is set (an OSError where the file takes no lock)
};
TryLock try_lock(PyObject* fcntl, PyObject* fd) noexcept;

// The install's exclusive lock on one host file, from acquire() until the owner goes. Where no lock can be
// had (no fcntl, not a regular file, no access, a file system without locks) the owner holds none and the
// install goes on unlocked. Letting go keeps any pending exception: the lock goes with the descriptor
// whatever its close reports.
class FileLock {
 public:
  FileLock() noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Opens the regular file at `path` and waits for its exclusive lock; when the file was replaced while
  // waiting, locks the one that is there now. False, with the exception set, only for an interrupt or an
  // exit request. `module` is the namespace `os` is looked up in, and must outlive the lock.
  bool acquire(PyObject* module, PyObject* path) noexcept;
  bool held() const noexcept { return static_cast<bool>(fd_); }

 private:
  void release() noexcept;

  PyObject* module_ = nullptr;  // borrowed
  capi::Ref fd_;                // the locked descriptor, an int; empty when no lock is held
};

}  // namespace menugraft
