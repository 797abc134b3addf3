// The rewrite's temporary files: made under a name that carries their writer, removed once it has ended.
//
// A rewrite killed between making its temporary file and renaming it over the file leaves the temporary
// file behind. Its name carries the writer's process id and start (make_temp), so any later rewrite in the
// folder can tell without a lock that the writer has ended: no process has that id, or the one that has it
// started at another time. Only such files are removed, and only when they are exactly what a rewrite
// makes: the name's full shape, a regular file (not a link), this user's, mode 0600. A user's own
// `.menugraft.keep.tmp`, a live rewrite's file and another user's stay.
#include <Python.h>

#include <cstring>
#include <string>
#include <string_view>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "menugraft/journal_store.hpp"
#include "menugraft/lock/process_mark.hpp"
#include "menugraft/temporaries.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// mkstemp's random part: eight of its letters, digits and underscores.
constexpr std::size_t RANDOM_LENGTH = 8;
constexpr const char* RANDOM_LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_";

// Reads the decimal number at the front of `text` up to `end`; false where there is none or it overflows.
bool take_number(std::string_view& text, char end, unsigned long long& value) {
  const std::size_t stop = text.find(end);
  if (stop == 0 || stop == std::string_view::npos || stop > 20) {
    return false;
  }
  value = 0;
  for (const char digit : text.substr(0, stop)) {
    if (digit < '0' || digit > '9' || value > (~0ULL - 9) / 10) {
      return false;
    }
    value = value * 10 + static_cast<unsigned long long>(digit - '0');
  }
  text.remove_prefix(stop + 1);
  return true;
}

// Whether `name` has exactly the shape make_temp() gives, with its writer's mark read from it.
bool temp_name_mark(PyObject* name, lock::ProcessMark& mark) {
  if (!PyUnicode_Check(name)) {
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  if (utf8 == nullptr) {
    // A name that is no valid text (lone surrogates) is none of ours.
    PyErr_Clear();
    return false;
  }
  std::string_view text(utf8, static_cast<std::size_t>(size));
  const std::string_view prefix = TEMP_PREFIX;
  const std::string_view suffix = TEMP_SUFFIX;
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  text.remove_suffix(suffix.size());
  unsigned long long pid = 0;
  if (!take_number(text, '-', pid) || !take_number(text, '.', mark.start) || text.size() != RANDOM_LENGTH ||
      text.find_first_not_of(RANDOM_LETTERS) != std::string_view::npos) {
    return false;
  }
  mark.pid = static_cast<long long>(pid);
  return true;
}

// Whether the file `status` describes is one this process's user could have made with make_temp():
// 1, 0, or -1 with the exception set.
int made_as_ours(PyObject* os, PyObject* status) {
  FileFacts facts;
  if (!read_facts(status, facts)) {
    return -1;
  }
  const Ref reason = why_not_made_as_ours(os, status, facts);
  return reason ? 0 : (PyErr_Occurred() ? -1 : 1);
}

// Removes `path` when it is a temporary file of an ended rewrite. False for an error that is not an
// OSError (an OSError means it is gone already, or not ours to remove).
bool remove_if_stale(PyObject* os, PyObject* path, const lock::ProcessMark& mark) {
  if (lock::still_running(mark) != lock::Running::no) {
    return true;
  }
  Ref status = capi::call_attr(os, "lstat", path);
  const int ours = status ? made_as_ours(os, status.get()) : -1;
  if (ours == 1 && !capi::call_attr(os, "unlink", path)) {
    return capi::drop_error(PyExc_OSError);
  }
  return ours >= 0 || capi::drop_error(PyExc_OSError);
}

// The prefix of this process's temporary files.
Ref own_prefix() {
  const lock::ProcessMark mark = lock::this_process();
  return Ref::steal(PyUnicode_FromFormat("%s%lld-%llu.", TEMP_PREFIX, mark.pid, mark.start));
}

}  // namespace

TempFile make_temp(PyObject* folder, Ref& fd, Ref& temp) noexcept {
  Ref tempfile = Ref::steal(PyImport_ImportModule("tempfile"));
  if (!tempfile) {
    return TempFile::failed;
  }
  // A fixed, short name: one built from the file's own name would not fit in a folder entry when that
  // name is already near the file system's limit, and the file could not be edited at all.
  Ref created = capi::call_attr(tempfile, "mkstemp", capi::text(TEMP_SUFFIX), own_prefix(), folder);
  if (!created) {
    return capi::drop_error(PyExc_PermissionError) ? TempFile::folder_refuses : TempFile::failed;
  }
  // fd, temp = created, so that a result that is not a pair gets the error of Python's unpacking.
  return capi::unpack_pair(created, fd, temp) ? TempFile::made : TempFile::failed;
}

bool remove_stale_temporaries(PyObject* os, PyObject* folder) noexcept {
  Ref names = capi::call_attr(os, "listdir", folder);
  if (!names) {
    // An unlistable folder: nothing to clean, and the rewrite finds out for itself what it may do there.
    return capi::drop_error(PyExc_OSError);
  }
  Ref iterator = capi::iterate(names);
  Ref os_path = capi::getattr(os, "path");
  if (!iterator || !os_path) {
    return false;
  }
  while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
    lock::ProcessMark mark;
    if (!temp_name_mark(name.get(), mark)) {
      continue;
    }
    Ref path = capi::call_attr(os_path, "join", folder, name);
    if (!path || !remove_if_stale(os, path.get(), mark)) {
      return false;
    }
  }
  return !PyErr_Occurred();
}

}  // namespace menugraft
