// Text files as the module's functions use them: read whole through `open`, rewritten atomically where
// that keeps the file what it was.
//
// The rewrite, in Python terms:
//
//     def replace_lines(file_path, new_lines):
//         if is_number(file_path):  # a file descriptor, which names no folder
//             return plain_rewrite(file_path, new_lines)
//         target = os.fsdecode(os.path.realpath(file_path))
//         try:
//             status = os.stat(target)
//         except OSError:
//             return plain_rewrite(file_path, new_lines)
//         if not stat.S_ISREG(status.st_mode) or status.st_nlink != 1:
//             return plain_rewrite(file_path, new_lines)
//         os.close(os.open(file_path, os.O_WRONLY))
//         folder = os.path.dirname(target)
//         remove_stale_temporaries(folder)
//         try:
//             fd, temp = tempfile.mkstemp(".tmp", ".menugraft.", folder)  # then locked: see below
//         except PermissionError:
//             return plain_rewrite(file_path, new_lines)
//         try:
//             if owner_of(temp) != (status.st_uid, status.st_gid):
//                 try:
//                     os.chown(temp, status.st_uid, status.st_gid)
//                 except PermissionError:
//                     os.unlink(temp)
//                     return plain_rewrite(file_path, new_lines)
//             with open(temp, "w") as file:
//                 file.writelines(new_lines)
//                 file.flush()
//                 os.fsync(file.fileno())
//             os.chmod(temp, status.st_mode & 0o7777)
//             os.replace(temp, target)
//         except BaseException:
//             os.unlink(temp)
//             raise
//         finally:
//             os.close(fd)
//
//     def plain_rewrite(file_path, new_lines):
//         with open(file_path, "w") as file:
//             file.writelines(new_lines)
//
// Opening the file itself with "w" would empty it first, so a failing write (a full disk, a line that is
// not a string) would lose the host's page. Through the temporary file, the file is replaced only once the
// new text is complete. That is only the same file with new text when the path names a regular file with
// one link whose owner the process can give the temporary file: a second link would keep the old text, a
// device or FIFO would become a plain file, and another user's file would become ours. Those, and a folder
// that takes no new file, get the plain rewrite with its own error. A symbolic link stays a link, since its
// target is what gets replaced.
//
// Temporary files left by a killed rewrite: while a rewrite runs, its temporary file is open and locked
// (fcntl.flock on its descriptor, from just after it is made until it has been renamed over the file). A
// lock dies with its process, so a `.menugraft.*.tmp` that another rewrite can lock belongs to no running
// rewrite, and each rewrite removes those in its folder first. A live one is never removed: its writer
// holds the lock, and the writer checks, once it holds the lock, that its name still leads to its file (a
// cleaner may have got in between the file's creation and the lock), making a new one if not. Without
// fcntl (Windows), an open file cannot be deleted: a rewrite removes what Windows lets it remove, and a
// writer holds its temporary file open until just before it renames or removes it.
#include "menugraft/text_file.hpp"

#include <Python.h>

#include <utility>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "menugraft/file_lock.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr const char* TEMP_PREFIX = ".menugraft.";
constexpr const char* TEMP_SUFFIX = ".tmp";
// A cleaner can take a new temporary file only in the moment between its creation and its lock; after
// this many such losses in a row something else is removing the folder's files, and the rewrite stops.
constexpr int MAX_TEMP_ATTEMPTS = 10;
constexpr const char* MSG_TEMP_TAKEN = "temporary files in %R keep being removed while they are made";

// with open(file_path, "w") as file: file.writelines(new_lines)
int plain_rewrite(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept {
  Ref written = capi::with_open_file(module, file_path, "w", "written", [&](PyObject* file) {
    return capi::call_attr(file, "writelines", new_lines);
  });
  return written ? 0 : -1;
}

// After a failed step: true when the error is an OSError of `kind`, now cleared because the caller takes
// another road; false with the error still set.
bool drop_error(PyObject* kind) noexcept {
  if (!PyErr_ExceptionMatches(kind)) {
    return false;
  }
  PyErr_Clear();
  return true;
}

// Whether `status` describes a regular file with one link: 1, 0, or -1 with the exception set.
int is_single_regular_file(PyObject* status) noexcept {
  const int regular = is_regular_file(status);
  if (regular != 1) {
    return regular;
  }
  Ref links = capi::getattr(status, "st_nlink");
  Ref one = capi::integer(1);
  if (!links || !one) {
    return -1;
  }
  return capi::compare(links, one, Py_EQ);
}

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

// Removes the temporary file at `path` if no running rewrite holds it. 0, or -1 for an error that is not
// an OSError (an OSError means it is gone already, held, or not ours to remove).
int remove_if_stale(PyObject* os, PyObject* fcntl, PyObject* path) noexcept {
  if (fcntl == Py_None) {
    // Windows refuses to delete a file that its writer holds open.
    if (!capi::call_attr(os, "remove", path)) {
      return drop_error(PyExc_OSError) ? 0 : -1;
    }
    return 0;
  }
  Ref flags = or_flags(os, {"O_RDONLY", "O_NONBLOCK", "O_NOFOLLOW"});
  if (!flags) {
    return -1;
  }
  Ref fd = capi::call_attr(os, "open", path, flags);
  if (!fd) {
    return drop_error(PyExc_OSError) ? 0 : -1;
  }
  int status = 0;
  Ref held = capi::call_attr(os, "fstat", fd);
  int stale = held ? is_regular_file(held.get()) : -1;
  if (stale == 1) {
    // Held (0) means a rewrite is running with it; an OSError, a file system without locks, where a live
    // file cannot be told from a stale one.
    stale = try_lock(fcntl, fd.get());
  }
  if (stale == 1) {
    // Still the file we locked: nobody made a new one under this name meanwhile.
    Ref now = capi::call_attr(os, "lstat", path);
    stale = now ? same_file(os, held.get(), now.get()) : -1;
  }
  if (stale == 1 && !capi::call_attr(os, "unlink", path)) {
    stale = -1;
  }
  if (stale < 0 && !drop_error(PyExc_OSError)) {
    status = -1;
  }
  PyObject* pending = PyErr_GetRaisedException();
  if (!capi::call_attr(os, "close", fd)) {
    // The descriptor is ours and open: a failing close changes nothing for the files.
    PyErr_Clear();
  }
  PyErr_SetRaisedException(pending);  // steals
  return status;
}

// The clean-up before a new temporary file is made in `folder`: 0, or -1 with the exception set.
int remove_stale_temporaries(PyObject* os, PyObject* fcntl, PyObject* folder) noexcept {
  if (fcntl == Py_None) {
    Ref name = capi::getattr(os, "name");
    Ref windows = capi::text("nt");
    const int on_windows = capi::compare(name, windows, Py_EQ);
    if (on_windows != 1) {
      // Neither lock nor Windows' refusal tells a live file from a stale one: leave them all.
      return on_windows;
    }
  }
  Ref names = capi::call_attr(os, "listdir", folder);
  if (!names) {
    // An unlistable folder: nothing to clean, and the rewrite finds out for itself what it may do there.
    return drop_error(PyExc_OSError) ? 0 : -1;
  }
  Ref iterator = Ref::steal(PyObject_GetIter(names.get()));
  if (!iterator) {
    return -1;
  }
  Ref os_path = capi::getattr(os, "path");
  if (!os_path) {
    return -1;
  }
  while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
    const int ours = is_temp_name(name.get());
    if (ours < 0) {
      return -1;
    }
    if (ours == 0) {
      continue;
    }
    Ref path = capi::call_attr(os_path, "join", folder, name);
    if (!path || remove_if_stale(os, fcntl, path.get()) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

// fd, temp = created, as Python's unpacking does it (so a result that is not a pair gets the TypeError or
// ValueError of `a, b = value`, instead of an internal error).
int unpack_pair(PyObject* created, Ref& first, Ref& second) noexcept {
  Ref iterator = Ref::steal(PyObject_GetIter(created));
  if (!iterator) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(created)->tp_iter == nullptr &&
        !PySequence_Check(created)) {
      // Python's own wording for an object that cannot be unpacked.
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(created)->tp_name);
    }
    return -1;
  }
  Ref* items[] = {&first, &second};
  Py_ssize_t got = 0;
  for (Ref* item : items) {
    *item = Ref::steal(PyIter_Next(iterator.get()));
    if (!*item) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
      }
      return -1;
    }
    ++got;
  }
  Ref extra = Ref::steal(PyIter_Next(iterator.get()));
  if (extra) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// The new temporary file, locked where locks exist and still under its name: 1 with fd and temp set,
// 0 when the folder takes no new file (PermissionError, cleared), -1 with the exception set.
int make_temp(PyObject* os, PyObject* fcntl, PyObject* folder, Ref& fd, Ref& temp) noexcept {
  Ref tempfile = Ref::steal(PyImport_ImportModule("tempfile"));
  if (!tempfile) {
    return -1;
  }
  // A fixed, short name: one built from the file's own name would not fit in a folder entry when that
  // name is already near the file system's limit, and the file could not be edited at all.
  Ref prefix = capi::text(TEMP_PREFIX);
  Ref suffix = capi::text(TEMP_SUFFIX);
  if (!prefix || !suffix) {
    return -1;
  }
  for (int attempt = 0; attempt < MAX_TEMP_ATTEMPTS; ++attempt) {
    Ref created = capi::call_attr(tempfile, "mkstemp", suffix, prefix, folder);
    if (!created) {
      return drop_error(PyExc_PermissionError) ? 0 : -1;
    }
    if (unpack_pair(created.get(), fd, temp) < 0) {
      return -1;
    }
    if (fcntl == Py_None) {
      return 1;
    }
    int kept = try_lock(fcntl, fd.get());
    if (kept < 0 && !PyErr_ExceptionMatches(PyExc_BlockingIOError) && drop_error(PyExc_OSError)) {
      // A file system without locks: no clean-up can take this file either, since it cannot lock it.
      return 1;
    }
    if (kept == 1) {
      Ref held = capi::call_attr(os, "fstat", fd);
      Ref now = held ? capi::call_attr(os, "lstat", temp) : Ref{};
      if (!now && held && drop_error(PyExc_FileNotFoundError)) {
        kept = 0;
      } else {
        kept = now ? same_file(os, held.get(), now.get()) : -1;
      }
    }
    if (kept == 1) {
      return 1;
    }
    PyObject* pending = PyErr_GetRaisedException();
    if (pending != nullptr && !capi::call_attr(os, "unlink", temp)) {
      // Failing for another reason, the file is still ours to take away; the first error is reported.
      PyErr_Clear();
    }
    if (!capi::call_attr(os, "close", fd)) {
      // The descriptor is ours and open: a failing close changes nothing for the files.
      PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);  // steals
    if (kept < 0) {
      return -1;
    }
    // Taken for a stale file by another rewrite's clean-up, which removes it: make another.
  }
  PyErr_Format(PyExc_BlockingIOError, MSG_TEMP_TAKEN, folder);
  return -1;
}

// Whether `wanted` and `made` agree on the field `name`, with `value` set to wanted's: 1, 0, or -1 with the
// exception set.
int same_field(PyObject* wanted, PyObject* made, const char* name, Ref& value) noexcept {
  value = capi::getattr(wanted, name);
  if (!value) {
    return -1;
  }
  Ref made_value = capi::getattr(made, name);
  if (!made_value) {
    return -1;
  }
  return capi::compare(value, made_value, Py_EQ);
}

// Gives `temp` the owner and group in `status`, where they differ: 1 done, 0 not allowed (PermissionError,
// cleared), -1 with the exception set. Windows reports no owners (both 0), so it never gets here.
int keep_owner(PyObject* os, PyObject* fd, PyObject* temp, PyObject* status) noexcept {
  Ref made = capi::call_attr(os, "fstat", fd);
  if (!made) {
    return -1;
  }
  Ref uid;
  const int same_uid = same_field(status, made.get(), "st_uid", uid);
  if (same_uid < 0) {
    return -1;
  }
  Ref gid;
  const int same_gid = same_field(status, made.get(), "st_gid", gid);
  if (same_gid < 0) {
    return -1;
  }
  if (same_uid == 1 && same_gid == 1) {
    return 1;
  }
  if (!capi::call_attr(os, "chown", temp, uid, gid)) {
    return drop_error(PyExc_PermissionError) ? 0 : -1;
  }
  return 1;
}

// Writes the new text to `temp`, durably, and gives it the file's permission bits.
int write_temp(PyObject* module, PyObject* os, PyObject* temp, PyObject* status,
               PyObject* new_lines) noexcept {
  Ref written = capi::with_open_file(module, temp, "w", "written", [&](PyObject* file) -> Ref {
    if (!capi::call_attr(file, "writelines", new_lines) || !capi::call_attr(file, "flush")) {
      return {};
    }
    Ref fileno = capi::call_attr(file, "fileno");
    if (!fileno) {
      return fileno;
    }
    // Durable before the rename, so that a crash cannot leave an empty file under the old name.
    return capi::call_attr(os, "fsync", fileno);
  });
  if (!written) {
    return -1;
  }
  Ref st_mode = capi::getattr(status, "st_mode");
  Ref permission_bits = capi::integer(07777);
  if (!st_mode || !permission_bits) {
    return -1;
  }
  Ref mode = Ref::steal(PyNumber_And(st_mode.get(), permission_bits.get()));
  if (!mode) {
    return -1;
  }
  return capi::call_attr(os, "chmod", temp, mode) ? 0 : -1;
}

// os.close(fd) once: 0, or -1 with the close's error set. With an exception already set, that one stays
// and the close's own is dropped in its favour.
int close_once(PyObject* os, Ref& fd) noexcept {
  if (!fd) {
    return 0;
  }
  Ref closing = std::move(fd);
  PyObject* pending = PyErr_GetRaisedException();
  if (pending == nullptr) {
    return capi::call_attr(os, "close", closing) ? 0 : -1;
  }
  if (!capi::call_attr(os, "close", closing)) {
    // The error already set is the one to report.
    PyErr_Clear();
  }
  PyErr_SetRaisedException(pending);  // steals
  return 0;
}

// The temporary-file road, from a made and locked temporary file: 0, 1 when the plain rewrite must do
// instead (the temporary file is gone again), or -1 with the exception set and the temporary file gone.
int replace_through(PyObject* module, PyObject* os, PyObject* fcntl, Ref& fd, PyObject* temp,
                    PyObject* target, PyObject* status, PyObject* new_lines) noexcept {
  int result = keep_owner(os, fd.get(), temp, status);
  if (result == 1) {
    result = write_temp(module, os, temp, status, new_lines);
  } else if (result == 0) {
    // Not the same file any more if it changed hands: the plain rewrite keeps its owner.
    result = 1;
  }
  // Windows neither renames nor removes a file that a descriptor holds open, so there it is closed before
  // either; the lock's place is taken by that refusal.
  if (fcntl == Py_None && close_once(os, fd) < 0) {
    result = -1;
  }
  if (result == 0) {
    result = capi::call_attr(os, "replace", temp, target) ? 0 : -1;
  }
  if (result != 0) {
    // The write's own error is the one to report; if even the clean-up fails, that error is dropped in
    // its favour and the temporary file stays, for the next rewrite to remove.
    PyObject* error = PyErr_GetRaisedException();
    if (!capi::call_attr(os, "unlink", temp)) {
      PyErr_Clear();
    }
    PyErr_SetRaisedException(error);  // steals
  }
  // Where locks exist, closed only now, so that no other rewrite takes the file for stale before it has
  // been renamed.
  if (close_once(os, fd) < 0) {
    return -1;
  }
  return result;
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* file_path) noexcept {
  return capi::with_open_file(module, file_path, "r", "lines",
                              [](PyObject* file) { return capi::call_attr(file, "readlines"); });
}

Ref read_text(PyObject* module, PyObject* file_path) noexcept {
  return capi::with_open_file(module, file_path, "r", "content",
                              [](PyObject* file) { return capi::call_attr(file, "read"); });
}

int replace_lines(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept {
  // open() takes a number as a file descriptor (the test _io.open makes), and a descriptor names no folder
  // to stage a temporary file in: it gets the plain rewrite, which fails as open(fd, "w") fails once the
  // read has closed the descriptor, instead of os.path refusing the number.
  if (PyNumber_Check(file_path)) {
    return plain_rewrite(module, file_path, new_lines);
  }
  // Each step is checked before the next one runs: no call is made while an exception is pending.
  Ref os = capi::lookup_name(module, "os");
  Ref os_path = capi::getattr(os, "path");
  if (!os_path) {
    return -1;
  }
  Ref real_path = capi::call_attr(os_path, "realpath", file_path);
  if (!real_path) {
    return -1;
  }
  Ref target = capi::call_attr(os, "fsdecode", real_path);
  if (!target) {
    return -1;
  }
  Ref status = capi::call_attr(os, "stat", target);
  if (!status) {
    // Nothing there to stage a replacement for: open() makes of it what it makes, with its own error.
    return drop_error(PyExc_OSError) ? plain_rewrite(module, file_path, new_lines) : -1;
  }
  const int single = is_single_regular_file(status.get());
  if (single <= 0) {
    return single < 0 ? -1 : plain_rewrite(module, file_path, new_lines);
  }
  // A file that may not be opened for writing is refused, as open(file_path, "w") would refuse it:
  // replacing it through its folder would otherwise bypass its permissions. Same error, same wording.
  Ref write_only = capi::getattr(os, "O_WRONLY");
  if (!write_only) {
    return -1;
  }
  Ref probe = capi::call_attr(os, "open", file_path, write_only);
  if (!probe || !capi::call_attr(os, "close", probe)) {
    return -1;
  }
  Ref folder = capi::call_attr(os_path, "dirname", target);
  if (!folder) {
    return -1;
  }
  Ref fcntl = flock_module();
  if (!fcntl || remove_stale_temporaries(os.get(), fcntl.get(), folder.get()) < 0) {
    return -1;
  }
  Ref fd;
  Ref temp;
  const int made = make_temp(os.get(), fcntl.get(), folder.get(), fd, temp);
  if (made <= 0) {
    // A folder that takes no new file (read-only to us) leaves the plain rewrite.
    return made < 0 ? -1 : plain_rewrite(module, file_path, new_lines);
  }
  const int replaced =
      replace_through(module, os.get(), fcntl.get(), fd, temp.get(), target.get(), status.get(), new_lines);
  if (replaced == 1) {
    return plain_rewrite(module, file_path, new_lines);
  }
  return replaced;
}

}  // namespace menugraft
