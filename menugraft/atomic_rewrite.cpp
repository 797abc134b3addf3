// The rewrite of a text file: complete before anything is written, then renamed over the old one, or
// written in place through a journal where the file must keep its inode.
//
// The rewrite, in Python terms (under the file's lock, which the caller holds):
//
//     def replace_lines(file_path, new_lines):
//         if is_number(file_path):                  # a file descriptor, which names no folder
//             return plain_rewrite(file_path, new_lines)
//         buffer = io.TextIOWrapper(io.BytesIO())   # the encoding and line ends of open(..., "w")
//         buffer.writelines(new_lines)              # every piece checked, the file not yet touched
//         data = buffer.detach().getvalue()
//         target = os.fsdecode(os.path.realpath(file_path))
//         try:
//             status = settled_stat(target)         # st_nlink 0: caught mid-replacement, look again
//         except FileNotFoundError, ...:
//             return plain_rewrite(file_path, new_lines)
//         if not stat.S_ISREG(status.st_mode):
//             return plain_rewrite(file_path, new_lines)
//         os.close(os.open(file_path, os.O_WRONLY))
//         if status.st_nlink != 1:
//             return rewrite_in_place(target, status, data)          # journal.cpp
//         folder = os.path.dirname(target)
//         remove_stale_temporaries(folder)
//         fd, temp = make_temp(folder)              # or rewrite_in_place where the folder refuses
//         keep the owner (chown), else rewrite_in_place
//         with open(temp, "w") as file:
//             file.writelines(new_lines); file.flush(); os.fsync(file.fileno())
//         os.chmod(temp, status.st_mode & 0o7777)
//         copy every extended attribute (the ACL among them), else rewrite_in_place
//         os.replace(temp, target)
//         sync the folder
//
// Opening the file itself with "w" would empty it first, so a failing write (a full disk, a line that is
// not a string) would lose the host's page. The whole text is therefore made in memory first, and the
// file is replaced only once the new one is complete. That is only the same file with new text when the
// path names a regular file with one link whose owner and attributes the process can give the new one: a
// second link would keep the old text, a device or FIFO would become a plain file, another user's file
// would become ours, and a file without its ACL would give its group the ACL's mask as rights. Those,
// and a folder that takes no new file, are written in place (through a journal for a regular file); a
// symbolic link stays a link, since its target is what gets replaced.
#include <Python.h>

#include <utility>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "menugraft/journal.hpp"
#include "menugraft/temporaries.hpp"
#include "menugraft/text_file.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// A file that another writer keeps replacing shows st_nlink 0 for the moment between its stat and the
// rename; after this many looks in a row that found it so, the rewrite gives up rather than guess.
constexpr int MAX_LOOKS = 100;
constexpr const char* MSG_KEPT_REPLACED = "%R kept being replaced while it was rewritten";

// with open(file_path, "w") as file: file.writelines(new_lines)
bool plain_rewrite(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept {
  Ref written = capi::with_open_file(module, file_path, "w", "written", [&](PyObject* file) {
    return capi::call_attr(file, "writelines", new_lines);
  });
  return static_cast<bool>(written);
}

// The new text as open(..., "w").writelines(new_lines) would write it: bytes, or null with the exception
// that writing would have raised (the same TypeError for a piece that is not a str).
Ref encoded(PyObject* new_lines) noexcept {
  Ref io = Ref::steal(PyImport_ImportModule("io"));
  Ref buffer = capi::call_attr(io, "BytesIO");
  Ref text = capi::call_attr(io, "TextIOWrapper", buffer);
  if (!text || !capi::call_attr(text, "writelines", new_lines) || !capi::call_attr(text, "flush")) {
    return {};
  }
  return capi::call_attr(capi::call_attr(text, "detach"), "getvalue");
}

// What os.stat(target) showed once the file was not caught mid-replacement (st_nlink 0).
enum class Look {
  found,        // status is set
  unreachable,  // os.stat failed (the OSError cleared): open() makes of the path what it makes
  failed,       // the exception is set
};

Look settled_stat(PyObject* os, PyObject* target, Ref& status) noexcept {
  Ref zero = capi::integer(0);
  for (int look = 0; look < MAX_LOOKS; ++look) {
    status = capi::call_attr(os, "stat", target);
    if (!status) {
      return capi::drop_error(PyExc_OSError) ? Look::unreachable : Look::failed;
    }
    const int replacing = capi::compare(capi::getattr(status, "st_nlink"), zero, Py_EQ);
    if (replacing != 1) {
      return replacing == 0 ? Look::found : Look::failed;
    }
  }
  PyErr_Format(PyExc_OSError, MSG_KEPT_REPLACED, target);
  return Look::failed;
}

// Whether the temporary file now has the file's owner and group.
enum class Owner {
  kept,         // it has them, or was given them
  not_allowed,  // chown refused (PermissionError, cleared)
  failed,       // the exception is set
};

// Whether `wanted` and `made` agree on the field `name`, with `value` set to wanted's: 1, 0, or -1 with the
// exception set.
int same_field(PyObject* wanted, PyObject* made, const char* name, Ref& value) noexcept {
  value = capi::getattr(wanted, name);
  if (!value) {
    return -1;
  }
  return capi::compare(value, capi::getattr(made, name), Py_EQ);
}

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
    // Durable before the rename, so that a crash cannot leave an empty file under the old name.
    return capi::call_attr(os, "fsync", capi::call_attr(file, "fileno"));
  });
  if (!written) {
    return false;
  }
  Ref permission_bits = capi::integer(07777);
  Ref mode = capi::getattr(status, "st_mode");
  if (!mode || !permission_bits) {
    return false;
  }
  return static_cast<bool>(
      capi::call_attr(os, "chmod", temp, Ref::steal(PyNumber_And(mode.get(), permission_bits.get()))));
}

// Whether the temporary file now has every extended attribute of the file.
enum class Attributes {
  kept,     // all copied, or the file has none (or this platform's os reaches none)
  not_all,  // one could not be read or set here (cleared)
  failed,   // the exception is set
};

// Copies the extended attributes of `target` to `temp`, the ACL among them (Linux keeps it in one), after
// the permission bits, since setting an ACL sets the group bits to its mask.
Attributes keep_attributes(PyObject* os, PyObject* target, PyObject* temp) noexcept {
  Ref listxattr = attribute_if_any(os, "listxattr");
  if (!listxattr) {
    return PyErr_Occurred() ? Attributes::failed : Attributes::kept;
  }
  Ref names = capi::call(listxattr, target);
  if (!names) {
    // A file system without extended attributes has none to keep.
    return capi::drop_error(PyExc_OSError) ? Attributes::kept : Attributes::failed;
  }
  Ref iterator = capi::iterate(names);
  if (!iterator) {
    return Attributes::failed;
  }
  while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref value = capi::call_attr(os, "getxattr", target, name);
    if (!value) {
      return capi::drop_error(PyExc_OSError) ? Attributes::not_all : Attributes::failed;
    }
    // One the new file has already (a security label the system gives every file in the folder) needs no
    // setting, which this user may not be allowed.
    Ref made = capi::call_attr(os, "getxattr", temp, name);
    const int same = made ? capi::compare(made, value, Py_EQ) : (capi::drop_error(PyExc_OSError) ? 0 : -1);
    if (same < 0) {
      return Attributes::failed;
    }
    if (same == 0 && !capi::call_attr(os, "setxattr", temp, name, value)) {
      // Not settable by this user (another security label, a trusted attribute).
      return capi::drop_error(PyExc_OSError) ? Attributes::not_all : Attributes::failed;
    }
  }
  return PyErr_Occurred() ? Attributes::failed : Attributes::kept;
}

// What became of the rewrite through the temporary file.
enum class Replaced {
  replaced,   // the file has its new text
  fall_back,  // the rewrite in place must do instead; the temporary file is gone again
  failed,     // the exception is set and the temporary file is gone
};

// The temporary-file road, from a made temporary file.
Replaced replace_through(PyObject* module, PyObject* os, Ref& fd, PyObject* temp, PyObject* target,
                         PyObject* status, PyObject* new_lines) noexcept {
  Replaced result = Replaced::failed;
  const Owner owner = keep_owner(os, fd.get(), temp, status);
  {
    // Nothing rides on the descriptor, and Windows neither renames nor removes a file that one holds open.
    const capi::ErrorScope pending;
    capi::call_attr(os, "close", fd);
  }
  if (owner == Owner::not_allowed) {
    // Not the same file any more if it changed hands.
    result = Replaced::fall_back;
  } else if (owner == Owner::kept && write_temp(module, os, temp, status, new_lines)) {
    switch (keep_attributes(os, target, temp)) {
      case Attributes::kept:
        result = capi::call_attr(os, "replace", temp, target) ? Replaced::replaced : Replaced::failed;
        break;
      case Attributes::not_all:
        result = Replaced::fall_back;
        break;
      case Attributes::failed:
        break;
    }
  }
  if (result != Replaced::replaced) {
    // The write's own error is the one to report; if even the clean-up fails, that error is dropped in its
    // favour and the temporary file stays, for a later rewrite to remove once this process has ended.
    const capi::ErrorScope pending;
    capi::call_attr(os, "unlink", temp);
  }
  return result;
}

// The road for a regular file with one link at `target`, whose os.stat result is `status`; `data` is the
// new text as the rewrite in place would write it. False with the exception set.
bool replace_single_file(PyObject* module, PyObject* os, PyObject* os_path, PyObject* target,
                         PyObject* status, PyObject* new_lines, PyObject* data) noexcept {
  Ref folder = capi::call_attr(os_path, "dirname", target);
  if (!folder || !remove_stale_temporaries(os, folder.get())) {
    return false;
  }
  Ref fd;
  Ref temp;
  switch (make_temp(folder.get(), fd, temp)) {
    case TempFile::made:
      break;
    case TempFile::folder_refuses:
      return rewrite_in_place(module, os, target, status, data);
    case TempFile::failed:
      return false;
  }
  switch (replace_through(module, os, fd, temp.get(), target, status, new_lines)) {
    case Replaced::replaced:
      return sync_folder(os, folder.get());
    case Replaced::fall_back:
      return rewrite_in_place(module, os, target, status, data);
    case Replaced::failed:
      return false;
  }
  return false;
}

}  // namespace

bool replace_lines(PyObject* module, PyObject* file_path, PyObject* new_lines) noexcept {
  // open() takes a number as a file descriptor (the test _io.open makes), and a descriptor names no folder
  // to stage a temporary file in: it gets the plain rewrite, which fails as open(fd, "w") fails once the
  // read has closed the descriptor, instead of os.path refusing the number. Opening a descriptor empties
  // nothing.
  if (PyNumber_Check(file_path)) {
    return plain_rewrite(module, file_path, new_lines);
  }
  Ref data = encoded(new_lines);
  if (!data) {
    return false;
  }
  // Each step is checked before the next one runs: no call is made while an exception is pending.
  Ref os = capi::lookup_name(module, "os");
  Ref os_path = capi::getattr(os, "path");
  if (!os_path) {
    return false;
  }
  Ref target = capi::call_attr(os, "fsdecode", capi::call_attr(os_path, "realpath", file_path));
  if (!target) {
    return false;
  }
  Ref status;
  switch (settled_stat(os.get(), target.get(), status)) {
    case Look::found:
      break;
    case Look::unreachable:
      // Nothing there to stage a replacement for: open() makes of it what it makes, with its own error.
      return plain_rewrite(module, file_path, new_lines);
    case Look::failed:
      return false;
  }
  const int regular = capi::is_regular_file(status.get());
  if (regular <= 0) {
    // A device or FIFO is written to, never replaced; its text is complete and checked already.
    return regular == 0 && plain_rewrite(module, file_path, new_lines);
  }
  // A file that may not be opened for writing is refused, as open(file_path, "w") would refuse it:
  // replacing it through its folder would otherwise bypass its permissions. Same error, same wording.
  Ref probe = capi::call_attr(os, "open", file_path, capi::getattr(os, "O_WRONLY"));
  if (!probe || !capi::call_attr(os, "close", probe)) {
    return false;
  }
  const int single = capi::compare(capi::getattr(status, "st_nlink"), capi::integer(1), Py_EQ);
  if (single != 1) {
    return single == 0 && rewrite_in_place(module, os.get(), target.get(), status.get(), data.get());
  }
  return replace_single_file(module, os.get(), os_path.get(), target.get(), status.get(), new_lines,
                             data.get());
}

}  // namespace menugraft
