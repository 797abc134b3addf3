// Text files as the module's functions use them: read whole through `open`, rewritten atomically.
//
// The rewrite, in Python terms:
//
//     if is_number(file_path):  # a file descriptor
//         with open(file_path, "w") as file:
//             file.writelines(new_lines)
//         return
//     target = os.fsdecode(os.path.realpath(file_path))
//     os.close(os.open(file_path, os.O_WRONLY))
//     mode = os.stat(target).st_mode & 0o7777
//     fd, temp = tempfile.mkstemp(".tmp", ".menugraft.", os.path.dirname(target))
//     try:
//         os.close(fd)
//         with open(temp, "w") as file:
//             file.writelines(new_lines)
//             file.flush()
//             os.fsync(file.fileno())
//         os.chmod(temp, mode)
//         os.replace(temp, target)
//     except BaseException:
//         os.unlink(temp)
//         raise
//
// Opening the file itself with "w" would empty it first, so a failing write (a full disk, a line that is
// not a string) would lose the host's page. Here the file is replaced only once the new text is complete;
// a symbolic link stays a link, since its target is what gets replaced.
#include "menugraft/text_file.hpp"

#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// Writes the new text to `temp` and moves it over `target`, keeping `mode`.
int write_and_replace(PyObject* module, PyObject* os, PyObject* fd, PyObject* temp, PyObject* target,
                      PyObject* mode, PyObject* new_lines) noexcept {
  if (!capi::call_attr(os, "close", fd)) {
    return -1;
  }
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
  if (!written || !capi::call_attr(os, "chmod", temp, mode)) {
    return -1;
  }
  return capi::call_attr(os, "replace", temp, target) ? 0 : -1;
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
    Ref written = capi::with_open_file(module, file_path, "w", "written", [&](PyObject* file) {
      return capi::call_attr(file, "writelines", new_lines);
    });
    return written ? 0 : -1;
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
  Ref st_mode = capi::getattr(capi::call_attr(os, "stat", target), "st_mode");
  if (!st_mode) {
    return -1;
  }
  Ref permission_bits = capi::integer(07777);
  if (!permission_bits) {
    return -1;
  }
  Ref mode = Ref::steal(PyNumber_And(st_mode.get(), permission_bits.get()));
  if (!mode) {
    return -1;
  }
  // A fixed, short name: one built from the file's own name would not fit in a folder entry when that
  // name is already near the file system's limit, and the file could not be edited at all.
  Ref prefix = capi::text(".menugraft.");
  if (!prefix) {
    return -1;
  }
  Ref folder = capi::call_attr(os_path, "dirname", target);
  if (!folder) {
    return -1;
  }
  Ref tempfile = Ref::steal(PyImport_ImportModule("tempfile"));
  if (!tempfile) {
    return -1;
  }
  Ref suffix = capi::text(".tmp");
  if (!suffix) {
    return -1;
  }
  Ref created = capi::call_attr(tempfile, "mkstemp", suffix, prefix, folder);
  if (!created) {
    return -1;
  }
  PyObject* fd = PyTuple_GetItem(created.get(), 0);
  PyObject* temp = PyTuple_GetItem(created.get(), 1);
  if (fd == nullptr || temp == nullptr) {
    return -1;
  }
  if (write_and_replace(module, os.get(), fd, temp, target.get(), mode.get(), new_lines) == 0) {
    return 0;
  }
  // The write's own error is the one to report; if even the clean-up fails, that error is dropped in its
  // favour and the temporary file stays where the user can see it.
  PyObject* error = PyErr_GetRaisedException();
  if (!capi::call_attr(os, "unlink", temp)) {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(error);  // steals
  return -1;
}

}  // namespace menugraft
