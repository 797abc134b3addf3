// The per-user store of journals, and the checks that make a file found there one the rewrite made.
//
// A journal is the new text of a file being written in place; the next edit of that file writes it in.
// Whoever can put a file where an edit looks for journals can therefore write into the host's page, so
// journals live in a folder of the user's own, never beside the page (whose folder others may be able to
// write to), and a file found there is read only when it is provably ours. In Python terms:
//
//     def journal_folder(make):
//         if os.name == "nt":
//             base, name = os.environ.get("LOCALAPPDATA"), "Menugraft"
//         else:
//             base, name = os.environ.get("XDG_STATE_HOME") or os.path.expanduser("~/.local/state"), "menugraft"
//         if not base or not os.path.isabs(base):
//             refuse("no folder of this user's is known")
//         folder = os.path.join(base, name)
//         if make:
//             os.makedirs(folder, 0o700, exist_ok=True)
//         status = os.lstat(folder)                # absent (any OSError) when not made
//         refuse unless a folder (not a link), this user's, and closed to everyone else (POSIX)
//
//     def read_own_journal(path, limit):
//         status = os.lstat(path)                  # nothing there: no journal
//         ignore unless a regular file, this user's, mode 0600 (POSIX), at most `limit` bytes
//         fd = os.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_BINARY)
//         ignore unless os.fstat(fd) is the same file, of the same size
//         return os.read(fd, ...) until size bytes are in; ignore a shorter file
//
// On Windows, where os reports no owners and no such mode bits, the promise rests on the folder: the
// user's local application data, which the profile's access list keeps to the user.
#include "menugraft/journal_store.hpp"

#include <Python.h>

#include <initializer_list>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "menugraft/temporaries.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr long FOLDER = 0040000;
constexpr long PERMISSION_BITS = 07777;
constexpr long OTHERS_BITS = 0077;
constexpr long MADE_MODE = 0600;
constexpr long FOLDER_MODE = 0700;

constexpr const char* MSG_NO_BASE = "no folder of this user's is known for it (%s is not an absolute path)";
constexpr const char* MSG_NOT_A_FOLDER = "%R is not a folder";
constexpr const char* MSG_NOT_OURS = "%R belongs to another user";
constexpr const char* MSG_OPEN_TO_OTHERS = "%R is open to other users (mode %03lo)";
constexpr const char* MSG_NOT_REGULAR = "it is not a regular file";
constexpr const char* MSG_OWNER = "it belongs to another user";
constexpr const char* MSG_MODE = "its mode is %03lo, not 600";
constexpr const char* MSG_TOO_LARGE = "it holds %lld bytes, more than any edit of this file needs";
constexpr const char* MSG_CHANGED = "it changed while it was opened";
constexpr const char* MSG_SHORT = "it ended before its %lld bytes";

bool signed_field(PyObject* status, const char* name, long long& value) noexcept {
  Ref field = capi::getattr(status, name);
  if (!field) {
    return false;
  }
  value = PyLong_AsLongLong(field.get());
  return !PyErr_Occurred();
}

// str(error) of the OSError now set, which it clears, as the reason; false with any other error.
bool reason_from_os_error(Ref& reason) noexcept {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) {
    return false;
  }
  Ref error = capi::take_error();
  reason = Ref::steal(PyObject_Str(error.get()));
  return static_cast<bool>(reason);
}

// Whether the file `status` describes belongs to this process's user: 1, 0, or -1 with the exception set.
// 1 where the platform's os keeps no owners (Windows).
int owned_by_us(PyObject* os, PyObject* status) noexcept {
  Ref geteuid = attribute_if_any(os, "geteuid");
  if (!geteuid) {
    return PyErr_Occurred() ? -1 : 1;
  }
  Ref own = capi::call(geteuid);
  Ref uid = own ? capi::getattr(status, "st_uid") : Ref();
  return uid ? capi::compare(uid, own, Py_EQ) : -1;
}

// Whether this platform's os keeps POSIX owners and permission bits.
int keeps_owners(PyObject* os) noexcept {
  Ref geteuid = attribute_if_any(os, "geteuid");
  return geteuid ? 1 : (PyErr_Occurred() ? -1 : 0);
}

// owner.A | owner.B | ... for those of the names this platform's os has.
Ref flags_present(PyObject* os, std::initializer_list<const char*> names) noexcept {
  Ref flags = capi::integer(0);
  for (const char* name : names) {
    Ref flag = attribute_if_any(os, name);
    if (!flag) {
      if (PyErr_Occurred()) {
        return {};
      }
      continue;
    }
    flags = Ref::steal(PyNumber_Or(flags.get(), flag.get()));
    if (!flags) {
      return flags;
    }
  }
  return flags;
}

// The folder: in the user's local application data on Windows, in the XDG state folder elsewhere. Null
// with `reason` set where none is known, null with the exception set on an error.
Ref journal_home(PyObject* os, Ref& reason) noexcept {
  Ref name = capi::getattr(os, "name");
  Ref environment = capi::getattr(os, "environ");
  if (!name || !environment) {
    return {};
  }
  const int windows = capi::compare(name, capi::text("nt"), Py_EQ);
  if (windows < 0) {
    return {};
  }
  const char* variable = windows == 1 ? "LOCALAPPDATA" : "XDG_STATE_HOME";
  Ref base = capi::call_attr(environment, "get", capi::text(variable), capi::text(""));
  Ref os_path = capi::getattr(os, "path");
  if (!base || !os_path) {
    return {};
  }
  const int given = PyObject_IsTrue(base.get());
  if (given < 0) {
    return {};
  }
  if (given == 0 && windows == 0) {
    base = capi::call_attr(os_path, "expanduser", capi::text("~/.local/state"));
  }
  const int absolute = base ? capi::truth(capi::call_attr(os_path, "isabs", base)) : -1;
  if (absolute < 0) {
    return {};
  }
  if (absolute == 0) {
    reason = Ref::steal(PyUnicode_FromFormat(MSG_NO_BASE, variable));
    return {};
  }
  return capi::call_attr(os_path, "join", base, capi::text(windows == 1 ? "Menugraft" : "menugraft"));
}

// Whether the folder `status` describes is one this user keeps to itself. Folder::ours, refused with
// `reason` set, or failed.
Folder check_folder(PyObject* os, PyObject* folder, PyObject* status, Ref& reason) noexcept {
  Ref st_mode = capi::getattr(status, "st_mode");
  const long mode = st_mode ? PyLong_AsLong(st_mode.get()) : -1;
  if (PyErr_Occurred()) {
    return Folder::failed;
  }
  if ((mode & capi::FILE_TYPE_BITS) != FOLDER) {
    reason = Ref::steal(PyUnicode_FromFormat(MSG_NOT_A_FOLDER, folder));
    return reason ? Folder::refused : Folder::failed;
  }
  const int owners = keeps_owners(os);
  const int ours = owners == 1 ? owned_by_us(os, status) : owners;
  if (ours < 0) {
    return Folder::failed;
  }
  if (ours == 0) {
    reason = Ref::steal(PyUnicode_FromFormat(MSG_NOT_OURS, folder));
  } else if (owners == 1 && (mode & OTHERS_BITS) != 0) {
    reason = Ref::steal(PyUnicode_FromFormat(MSG_OPEN_TO_OTHERS, folder, mode & PERMISSION_BITS));
  } else {
    return Folder::ours;
  }
  return reason ? Folder::refused : Folder::failed;
}

// The file's whole content, read through `fd` until `size` bytes are in. Found::journal, ignored (a
// shorter file) or failed.
Found read_exactly(PyObject* os, PyObject* fd, long long size, Ref& content, Ref& reason) noexcept {
  content = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
  while (content && PyBytes_GET_SIZE(content.get()) < size) {
    Ref wanted = Ref::steal(PyLong_FromLongLong(size - PyBytes_GET_SIZE(content.get())));
    Ref piece = capi::call_attr(os, "read", fd, wanted);
    if (!piece) {
      return reason_from_os_error(reason) ? Found::ignored : Found::failed;
    }
    if (!PyBytes_Check(piece.get())) {
      PyErr_Format(PyExc_TypeError, "read() gave %.200s, not bytes", Py_TYPE(piece.get())->tp_name);
      return Found::failed;
    }
    if (PyBytes_GET_SIZE(piece.get()) == 0) {
      reason = Ref::steal(PyUnicode_FromFormat(MSG_SHORT, size));
      return reason ? Found::ignored : Found::failed;
    }
    PyObject* joined = content.release();
    PyBytes_Concat(&joined, piece.get());  // steals `joined`, null on failure
    content = Ref::steal(joined);
  }
  return content ? Found::journal : Found::failed;
}

}  // namespace

Ref why_not_made_as_ours(PyObject* os, PyObject* status, const FileFacts& facts) noexcept {
  if ((facts.mode & capi::FILE_TYPE_BITS) != capi::REGULAR_FILE) {
    return capi::text(MSG_NOT_REGULAR);
  }
  const int owners = keeps_owners(os);
  const int ours = owners == 1 ? owned_by_us(os, status) : owners;
  if (ours < 0) {
    return {};
  }
  if (ours == 0) {
    return capi::text(MSG_OWNER);
  }
  if (owners == 1 && (facts.mode & PERMISSION_BITS) != MADE_MODE) {
    return Ref::steal(PyUnicode_FromFormat(MSG_MODE, facts.mode & PERMISSION_BITS));
  }
  return {};
}

bool read_facts(PyObject* status, FileFacts& facts) noexcept {
  long long mode = 0;
  facts.device = capi::getattr(status, "st_dev");
  facts.inode = facts.device ? capi::getattr(status, "st_ino") : Ref();
  if (!facts.inode || !signed_field(status, "st_mode", mode) ||
      !signed_field(status, "st_size", facts.size)) {
    return false;
  }
  facts.mode = static_cast<long>(mode);
  return true;
}

int same_facts(const FileFacts& a, const FileFacts& b) noexcept {
  if (a.mode != b.mode || a.size != b.size) {
    return 0;
  }
  const int device = capi::compare(a.device, b.device, Py_EQ);
  return device == 1 ? capi::compare(a.inode, b.inode, Py_EQ) : device;
}

Folder journal_folder(PyObject* os, bool make, Ref& folder, Ref& reason) noexcept {
  folder = journal_home(os, reason);
  if (!folder) {
    return reason ? Folder::refused : Folder::failed;
  }
  if (make) {
    Ref made = capi::call_attr(os, "makedirs", folder, capi::integer(FOLDER_MODE), Py_True);
    if (!made) {
      return reason_from_os_error(reason) ? Folder::refused : Folder::failed;
    }
  }
  Ref status = capi::call_attr(os, "lstat", folder);
  if (!status) {
    // A folder this user cannot reach holds nothing this user wrote.
    if (!make && capi::drop_error(PyExc_OSError)) {
      return Folder::absent;
    }
    return reason_from_os_error(reason) ? Folder::refused : Folder::failed;
  }
  return check_folder(os, folder.get(), status.get(), reason);
}

Found read_own_journal(PyObject* os, PyObject* path, long long limit, Ref& content, Ref& reason) noexcept {
  Ref status = capi::call_attr(os, "lstat", path);
  if (!status) {
    if (capi::drop_error(PyExc_FileNotFoundError)) {
      return Found::nothing;
    }
    return reason_from_os_error(reason) ? Found::ignored : Found::failed;
  }
  FileFacts seen;
  if (!read_facts(status.get(), seen)) {
    return Found::failed;
  }
  reason = why_not_made_as_ours(os, status.get(), seen);
  if (!reason && !PyErr_Occurred() && seen.size > limit) {
    reason = Ref::steal(PyUnicode_FromFormat(MSG_TOO_LARGE, seen.size));
  }
  if (reason || PyErr_Occurred()) {
    return reason ? Found::ignored : Found::failed;
  }
  Ref flags =
      flags_present(os, {"O_RDONLY", "O_NOFOLLOW", "O_NONBLOCK", "O_BINARY", "O_NOINHERIT", "O_CLOEXEC"});
  Ref fd = flags ? capi::call_attr(os, "open", path, flags) : Ref();
  if (!fd) {
    return reason_from_os_error(reason) ? Found::ignored : Found::failed;
  }
  Found found = Found::failed;
  Ref opened = capi::call_attr(os, "fstat", fd);
  FileFacts now;
  const int same = opened && read_facts(opened.get(), now) ? same_facts(seen, now) : -1;
  if (same == 1) {
    found = read_exactly(os, fd.get(), now.size, content, reason);
  } else if (same == 0) {
    reason = capi::text(MSG_CHANGED);
    found = reason ? Found::ignored : Found::failed;
  } else if (reason_from_os_error(reason)) {
    found = Found::ignored;
  }
  const capi::ErrorScope pending;
  capi::call_attr(os, "close", fd);
  return found;
}

}  // namespace menugraft
