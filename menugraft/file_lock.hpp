// The exclusive lock on one host file for an edit, from its read to its rewrite, between processes and
// between threads: the native lock (lock/file_lock.hpp) reached from Python objects.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"
#include "menugraft/lock/file_lock.hpp"

namespace menugraft {

class FileLock {
 public:
  enum class Outcome {
    held,         // the lock is held until the owner goes
    without,      // the path names nothing to lock (a descriptor, a missing file): the edit's own read
                  // reports what it is
    unavailable,  // no lock can be had on this file here: the edit goes on without one; reason() says why
    failed,       // the exception is set: the wait gave up (TimeoutError naming the file and its holder),
                  // an interrupt or an exit request
  };

  FileLock() noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits for the lock on `path` for at most the bound (lock::DEFAULT_BOUND), with the interpreter lock
  // let go meanwhile, and signals handled as they come.
  Outcome acquire(PyObject* path) noexcept;
  // For unavailable: the OSError that says why.
  PyObject* reason() const noexcept { return reason_.get(); }

 private:
  lock::FileLock held_;
  capi::Ref reason_;
};

}  // namespace menugraft
