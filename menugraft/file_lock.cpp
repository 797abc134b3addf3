// Exclusive locks on whole files, through Python's fcntl.flock where the platform has it.
//
// In Python terms, the install's lock on a host file:
//
//     def hold_file(path):
//         if fcntl is None:
//             return None
//         for attempt in range(100):
//             try:
//                 if not stat.S_ISREG(os.stat(path).st_mode):
//                     return None
//                 fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
//             except Exception:
//                 return None
//             try:
//                 fcntl.flock(fd, fcntl.LOCK_EX)
//                 if os.path.samestat(os.fstat(fd), os.stat(path)):
//                     return fd
//             except Exception:
//                 os.close(fd)
//                 return None
//             os.close(fd)
//         return None
//
// flock, not lockf: a POSIX record lock belongs to the process and goes as soon as the process closes any
// descriptor of the file, which every read through open() does. A flock lock belongs to its descriptor.
// The rewrite replaces the file by renaming a new one over it, so a process that waited on the old file
// may wake up holding a lock on a file that is no longer there: it then locks the one that is.
//
// Windows has no fcntl, and msvcrt.locking is no substitute here: it needs a descriptor open on the file
// for as long as the lock lasts, and Windows refuses to rename over a file that any descriptor holds open,
// so every rewrite under the lock would fail. There the install goes on without a lock.
#include "menugraft/file_lock.hpp"

#include <Python.h>

#include <utility>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/ref.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// A waiter that keeps finding the file replaced by others gives up after this many tries and goes on
// unlocked, as where no lock can be had; each try means another install made progress meanwhile.
constexpr int MAX_LOCK_ATTEMPTS = 100;

// After a failed step: true when the error was an ordinary Exception, now cleared because the caller then
// does without the lock; false with an interrupt or exit request still set.
bool drop_ordinary_error() noexcept { return capi::drop_error(PyExc_Exception); }

// os.open(path, os.O_RDONLY | os.O_NONBLOCK): non-blocking, so that a FIFO put in the file's place
// between the check and the open cannot hang the import.
Ref open_for_lock(PyObject* os, PyObject* path) noexcept {
  return capi::call_attr(os, "open", path, capi::or_flags(os, {"O_RDONLY", "O_NONBLOCK"}));
}

// Waits for the lock on `fd` and tells whether `fd` is still the file at `path`: 1, 0, or -1.
int lock_and_check(PyObject* os, PyObject* fcntl, PyObject* fd, PyObject* path) noexcept {
  Ref exclusive = capi::getattr(fcntl, "LOCK_EX");
  if (!exclusive || !capi::call_attr(fcntl, "flock", fd, exclusive)) {
    return -1;
  }
  Ref locked = capi::call_attr(os, "fstat", fd);
  if (!locked) {
    return -1;
  }
  Ref current = capi::call_attr(os, "stat", path);
  if (!current) {
    return -1;
  }
  return capi::same_file(os, locked.get(), current.get());
}

// Closes a descriptor, which lets its lock go; any pending exception stays, and the close's own error is
// dropped.
void close_keeping_error(PyObject* module, PyObject* fd) noexcept {
  const capi::ErrorScope pending;
  Ref os = capi::lookup_name(module, "os");
  if (os) {
    capi::call_attr(os, "close", fd);
  }
}

}  // namespace

Ref flock_module() noexcept {
  Ref fcntl = Ref::steal(PyImport_ImportModule("fcntl"));
  if (fcntl) {
    return fcntl;
  }
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
    return fcntl;
  }
  // No fcntl on this platform (Windows): the callers do without a lock.
  PyErr_Clear();
  return Ref::borrow(Py_None);
}

TryLock try_lock(PyObject* fcntl, PyObject* fd) noexcept {
  Ref flags = capi::or_flags(fcntl, {"LOCK_EX", "LOCK_NB"});
  if (!flags) {
    return TryLock::failed;
  }
  if (capi::call_attr(fcntl, "flock", fd, flags)) {
    return TryLock::locked;
  }
  // Held by another descriptor: that is the answer, not an error.
  return capi::drop_error(PyExc_BlockingIOError) ? TryLock::busy : TryLock::failed;
}

bool FileLock::acquire(PyObject* module, PyObject* path) noexcept {
  release();
  Ref fcntl = flock_module();
  if (!fcntl || fcntl.get() == Py_None) {
    return static_cast<bool>(fcntl);
  }
  Ref os = capi::lookup_name(module, "os");
  if (!os) {
    return drop_ordinary_error();
  }
  for (int attempt = 0; attempt < MAX_LOCK_ATTEMPTS; ++attempt) {
    Ref status = capi::call_attr(os, "stat", path);
    const int regular = status ? capi::is_regular_file(status.get()) : -1;
    if (regular < 0) {
      // A missing or unreachable file: the insertion reads it again and reports why.
      return drop_ordinary_error();
    }
    if (regular == 0) {
      return true;
    }
    Ref fd = open_for_lock(os.get(), path);
    if (!fd) {
      return drop_ordinary_error();
    }
    const int current = lock_and_check(os.get(), fcntl.get(), fd.get(), path);
    if (current == 1) {
      module_ = module;
      fd_ = std::move(fd);
      return true;
    }
    const bool ordinary = current == 0 || drop_ordinary_error();
    close_keeping_error(module, fd.get());
    if (!ordinary) {
      return false;
    }
    if (current < 0) {
      // No lock on this file system, or the file went away: the install goes on without one.
      return true;
    }
  }
  return true;
}

void FileLock::release() noexcept {
  if (fd_) {
    close_keeping_error(module_, fd_.get());
    fd_ = Ref();
  }
}

}  // namespace menugraft
