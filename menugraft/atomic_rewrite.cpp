// The atomic rewrite of a text file: the new text goes to a temporary file renamed over the old one.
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
// The temporary file is locked while it lives, so that no other rewrite's clean-up takes it for one a
// killed rewrite left behind (stale_temporaries.cpp).
#include <Python.h>

#include <utility>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "menugraft/file_lock.hpp"
#include "menugraft/temporaries.hpp"
#include "menugraft/text_file.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// A cleaner can take a new temporary file only in the moment between its creation and its lock; after
// this many such losses in a row something else is removing the folder's files, and the rewrite stops.
constexpr int MAX_TEMP_ATTEMPTS = 10;
constexpr const char* MSG_TEMP_TAKEN = "temporary files in %R keep being removed while they are made";

// with open(file_path, "w") as file: file.writelines(new_lines)
bool plain_rewrite(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept {
  Ref written = capi::with_open_file(module, file_path, "w", "written", [&](PyObject* file) {
    return capi::call_attr(file, "writelines", new_lines);
  });
  return static_cast<bool>(written);
}

// Whether `status` describes a regular file with one link: 1, 0, or -1 with the exception set.
int is_single_regular_file(PyObject* status) noexcept {
  const int regular = capi::is_regular_file(status);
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

// What became of the attempt to make the temporary file.
enum class TempFile {
  made,            // fd and temp are set; locked where locks exist, and still under its name
  folder_refuses,  // the folder takes no new file (PermissionError, cleared)
  failed,          // the exception is set
};

TempFile make_temp(PyObject* os, PyObject* fcntl, PyObject* folder, Ref& fd, Ref& temp) noexcept {
  Ref tempfile = Ref::steal(PyImport_ImportModule("tempfile"));
  if (!tempfile) {
    return TempFile::failed;
  }
  // A fixed, short name: one built from the file's own name would not fit in a folder entry when that
  // name is already near the file system's limit, and the file could not be edited at all.
  Ref prefix = capi::text(TEMP_PREFIX);
  Ref suffix = capi::text(TEMP_SUFFIX);
  if (!prefix || !suffix) {
    return TempFile::failed;
  }
  for (int attempt = 0; attempt < MAX_TEMP_ATTEMPTS; ++attempt) {
    Ref created = capi::call_attr(tempfile, "mkstemp", suffix, prefix, folder);
    if (!created) {
      return capi::drop_error(PyExc_PermissionError) ? TempFile::folder_refuses : TempFile::failed;
    }
    // fd, temp = created, so that a result that is not a pair gets the error of Python's unpacking.
    if (!capi::unpack_pair(created, fd, temp)) {
      return TempFile::failed;
    }
    if (fcntl == Py_None) {
      return TempFile::made;
    }
    const TryLock lock = try_lock(fcntl, fd.get());
    if (lock == TryLock::failed && !PyErr_ExceptionMatches(PyExc_BlockingIOError) &&
        capi::drop_error(PyExc_OSError)) {
      // A file system without locks: no clean-up can take this file either, since it cannot lock it.
      return TempFile::made;
    }
    // Whether the file is still ours: 1, 0 when a clean-up took it, -1 with the exception set.
    int kept = lock == TryLock::locked ? 1 : lock == TryLock::busy ? 0 : -1;
    if (kept == 1) {
      Ref held = capi::call_attr(os, "fstat", fd);
      Ref now = held ? capi::call_attr(os, "lstat", temp) : Ref{};
      if (!now && held && capi::drop_error(PyExc_FileNotFoundError)) {
        kept = 0;
      } else {
        kept = now ? capi::same_file(os, held.get(), now.get()) : -1;
      }
    }
    if (kept == 1) {
      return TempFile::made;
    }
    {
      const capi::ErrorScope pending;
      if (pending.holds_error() && !capi::call_attr(os, "unlink", temp)) {
        // Failing for another reason, the file is still ours to take away; the first error is reported.
        PyErr_Clear();
      }
      // The descriptor is ours and open: a failing close changes nothing for the files.
      capi::call_attr(os, "close", fd);
    }
    if (kept < 0) {
      return TempFile::failed;
    }
    // Taken for a stale file by another rewrite's clean-up, which removes it: make another.
  }
  PyErr_Format(PyExc_BlockingIOError, MSG_TEMP_TAKEN, folder);
  return TempFile::failed;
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

// Whether the temporary file now has the file's owner and group.
enum class Owner {
  kept,         // it has them, or was given them
  not_allowed,  // chown refused (PermissionError, cleared)
  failed,       // the exception is set
};

// Gives `temp` the owner and group in `status`, where they differ. Windows reports no owners (both 0), so
// it never gets to chown.
Owner keep_owner(PyObject* os, PyObject* fd, PyObject* temp, PyObject* status) noexcept {
  Ref made = capi::call_attr(os, "fstat", fd);
  if (!made) {
    return Owner::failed;
  }
  Ref uid;
  const int same_uid = same_field(status, made.get(), "st_uid", uid);
  if (same_uid < 0) {
    return Owner::failed;
  }
  Ref gid;
  const int same_gid = same_field(status, made.get(), "st_gid", gid);
  if (same_gid < 0) {
    return Owner::failed;
  }
  if (same_uid == 1 && same_gid == 1) {
    return Owner::kept;
  }
  if (!capi::call_attr(os, "chown", temp, uid, gid)) {
    return capi::drop_error(PyExc_PermissionError) ? Owner::not_allowed : Owner::failed;
  }
  return Owner::kept;
}

// Writes the new text to `temp`, durably, and gives it the file's permission bits. False with the
// exception set.
bool write_temp(PyObject* module, PyObject* os, PyObject* temp, PyObject* status,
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
    return false;
  }
  Ref st_mode = capi::getattr(status, "st_mode");
  Ref permission_bits = capi::integer(07777);
  if (!st_mode || !permission_bits) {
    return false;
  }
  Ref mode = Ref::steal(PyNumber_And(st_mode.get(), permission_bits.get()));
  if (!mode) {
    return false;
  }
  return static_cast<bool>(capi::call_attr(os, "chmod", temp, mode));
}

// os.close(fd) once: false with the close's error set. With an exception already set, that one stays and
// the close's own is dropped in its favour.
bool close_once(PyObject* os, Ref& fd) noexcept {
  if (!fd) {
    return true;
  }
  Ref closing = std::move(fd);
  if (PyErr_Occurred() == nullptr) {
    return static_cast<bool>(capi::call_attr(os, "close", closing));
  }
  const capi::ErrorScope pending;
  capi::call_attr(os, "close", closing);
  return true;
}

// What became of the rewrite through the temporary file.
enum class Replaced {
  replaced,   // the file has its new text
  fall_back,  // the plain rewrite must do instead; the temporary file is gone again
  failed,     // the exception is set and the temporary file is gone
};

// The temporary-file road, from a made and locked temporary file.
Replaced replace_through(PyObject* module, PyObject* os, PyObject* fcntl, Ref& fd, PyObject* temp,
                         PyObject* target, PyObject* status, PyObject* new_lines) noexcept {
  Replaced result = Replaced::failed;
  const Owner owner = keep_owner(os, fd.get(), temp, status);
  if (owner == Owner::not_allowed) {
    // Not the same file any more if it changed hands: the plain rewrite keeps its owner.
    result = Replaced::fall_back;
  } else if (owner == Owner::kept && write_temp(module, os, temp, status, new_lines)) {
    // Written; renamed below.
    result = Replaced::replaced;
  }
  // Windows neither renames nor removes a file that a descriptor holds open, so there it is closed before
  // either; the lock's place is taken by that refusal.
  if (fcntl == Py_None && !close_once(os, fd)) {
    result = Replaced::failed;
  }
  if (result == Replaced::replaced && !capi::call_attr(os, "replace", temp, target)) {
    result = Replaced::failed;
  }
  if (result != Replaced::replaced) {
    // The write's own error is the one to report; if even the clean-up fails, that error is dropped in
    // its favour and the temporary file stays, for the next rewrite to remove.
    const capi::ErrorScope pending;
    capi::call_attr(os, "unlink", temp);
  }
  // Where locks exist, closed only now, so that no other rewrite takes the file for stale before it has
  // been renamed.
  if (!close_once(os, fd)) {
    return Replaced::failed;
  }
  return result;
}

// The road for a regular file with one link at `target` (the real path of `file_path`), whose os.stat
// result is `status`; `os_path` is os.path as looked up for this rewrite. False with the exception set.
bool replace_single_file(PyObject* module, PyObject* os, PyObject* os_path, PyObject* file_path,
                         PyObject* target, PyObject* status, PyObject* new_lines) noexcept {
  // A file that may not be opened for writing is refused, as open(file_path, "w") would refuse it:
  // replacing it through its folder would otherwise bypass its permissions. Same error, same wording.
  Ref write_only = capi::getattr(os, "O_WRONLY");
  if (!write_only) {
    return false;
  }
  Ref probe = capi::call_attr(os, "open", file_path, write_only);
  if (!probe || !capi::call_attr(os, "close", probe)) {
    return false;
  }
  Ref folder = capi::call_attr(os_path, "dirname", target);
  if (!folder) {
    return false;
  }
  Ref fcntl = flock_module();
  if (!fcntl || !remove_stale_temporaries(os, fcntl.get(), folder.get())) {
    return false;
  }
  Ref fd;
  Ref temp;
  switch (make_temp(os, fcntl.get(), folder.get(), fd, temp)) {
    case TempFile::made:
      break;
    case TempFile::folder_refuses:
      // A folder that takes no new file (read-only to us) leaves the plain rewrite.
      return plain_rewrite(module, file_path, new_lines);
    case TempFile::failed:
      return false;
  }
  switch (replace_through(module, os, fcntl.get(), fd, temp.get(), target, status, new_lines)) {
    case Replaced::replaced:
      return true;
    case Replaced::fall_back:
      return plain_rewrite(module, file_path, new_lines);
    case Replaced::failed:
      return false;
  }
  return false;
}

}  // namespace

bool replace_lines(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept {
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
    return false;
  }
  Ref real_path = capi::call_attr(os_path, "realpath", file_path);
  if (!real_path) {
    return false;
  }
  Ref target = capi::call_attr(os, "fsdecode", real_path);
  if (!target) {
    return false;
  }
  Ref status = capi::call_attr(os, "stat", target);
  if (!status) {
    // Nothing there to stage a replacement for: open() makes of it what it makes, with its own error.
    return capi::drop_error(PyExc_OSError) && plain_rewrite(module, file_path, new_lines);
  }
  const int single = is_single_regular_file(status.get());
  if (single <= 0) {
    return single == 0 && plain_rewrite(module, file_path, new_lines);
  }
  return replace_single_file(module, os.get(), os_path.get(), file_path, target.get(), status.get(),
                             new_lines);
}

}  // namespace menugraft
