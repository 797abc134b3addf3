// Removing the temporary files that a killed rewrite left in a folder.
//
// While a rewrite runs, its temporary file is open and locked (fcntl.flock on its descriptor, from just
// after it is made until it has been renamed over the file). A lock dies with its process, so a
// `.menugraft.*.tmp` that another rewrite can lock belongs to no running rewrite, and each rewrite removes
// those in its folder first. A live one is never removed: its writer holds the lock, and the writer checks,
// once it holds the lock, that its name still leads to its file (a cleaner may have got in between the
// file's creation and the lock), making a new one if not. Without fcntl (Windows), an open file cannot be
// deleted: a rewrite removes what Windows lets it remove, and a writer holds its temporary file open until
// just before it renames or removes it.
#include <Python.h>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "menugraft/file_lock.hpp"
#include "menugraft/temporaries.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// Whether `name` has the shape of this module's temporary files: 1, 0, or -1.
int is_temp_name(PyObject* name) noexcept {
  if (!PyUnicode_Check(name)) {
    return 0;
  }
  Ref prefix = capi::text(TEMP_PREFIX);
  Ref suffix = capi::text(TEMP_SUFFIX);
  if (!prefix || !suffix) {
    return -1;
  }
  const Py_ssize_t starts = PyUnicode_Tailmatch(name, prefix.get(), 0, PY_SSIZE_T_MAX, -1);
  if (starts != 1) {
    return static_cast<int>(starts);
  }
  return static_cast<int>(PyUnicode_Tailmatch(name, suffix.get(), 0, PY_SSIZE_T_MAX, 1));
}

// Unlinks `path`, open as `fd`, when it is a regular file that no rewrite holds locked and still the file
// at `path`. False with the exception set.
bool unlink_if_unheld(PyObject* os, PyObject* fcntl, PyObject* path, PyObject* fd) noexcept {
  Ref held = capi::call_attr(os, "fstat", fd);
  int stale = held ? capi::is_regular_file(held.get()) : -1;
  if (stale == 1) {
    // Busy means a rewrite is running with it; failed (an OSError), a file system without locks, where a
    // live file cannot be told from a stale one.
    const TryLock lock = try_lock(fcntl, fd);
    stale = lock == TryLock::locked ? 1 : lock == TryLock::busy ? 0 : -1;
  }
  if (stale == 1) {
    // Still the file we locked: nobody made a new one under this name meanwhile.
    Ref now = capi::call_attr(os, "lstat", path);
    stale = now ? capi::same_file(os, held.get(), now.get()) : -1;
  }
  if (stale == 1 && !capi::call_attr(os, "unlink", path)) {
    stale = -1;
  }
  return stale >= 0;
}

// Removes the temporary file at `path` if no running rewrite holds it. False for an error that is not an
// OSError (an OSError means it is gone already, held, or not ours to remove).
bool remove_if_stale(PyObject* os, PyObject* fcntl, PyObject* path) noexcept {
  if (fcntl == Py_None) {
    // Windows refuses to delete a file that its writer holds open.
    return capi::call_attr(os, "remove", path) || capi::drop_error(PyExc_OSError);
  }
  Ref flags = capi::or_flags(os, {"O_RDONLY", "O_NONBLOCK", "O_NOFOLLOW"});
  if (!flags) {
    return false;
  }
  Ref fd = capi::call_attr(os, "open", path, flags);
  if (!fd) {
    return capi::drop_error(PyExc_OSError);
  }
  const bool done = unlink_if_unheld(os, fcntl, path, fd.get()) || capi::drop_error(PyExc_OSError);
  // The descriptor is ours and open: a failing close changes nothing for the files.
  const capi::ErrorScope pending;
  capi::call_attr(os, "close", fd);
  return done;
}

}  // namespace

bool remove_stale_temporaries(PyObject* os, PyObject* fcntl, PyObject* folder) noexcept {
  if (fcntl == Py_None) {
    Ref name = capi::getattr(os, "name");
    Ref windows = capi::text("nt");
    const int on_windows = capi::compare(name, windows, Py_EQ);
    if (on_windows != 1) {
      // Neither lock nor Windows' refusal tells a live file from a stale one: leave them all.
      return on_windows == 0;
    }
  }
  Ref names = capi::call_attr(os, "listdir", folder);
  if (!names) {
    // An unlistable folder: nothing to clean, and the rewrite finds out for itself what it may do there.
    return capi::drop_error(PyExc_OSError);
  }
  Ref iterator = capi::iterate(names);
  if (!iterator) {
    return false;
  }
  Ref os_path = capi::getattr(os, "path");
  if (!os_path) {
    return false;
  }
  while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
    const int ours = is_temp_name(name.get());
    if (ours < 0) {
      return false;
    }
    if (ours == 0) {
      continue;
    }
    Ref path = capi::call_attr(os_path, "join", folder, name);
    if (!path || !remove_if_stale(os, fcntl, path.get())) {
      return false;
    }
  }
  return !PyErr_Occurred();
}

}  // namespace menugraft
