// The rewrite in place for a regular file that cannot be replaced, made crash-safe by a journal.
//
// A hard-linked file must keep its inode (each name would otherwise keep its own text), and a file in a
// folder that takes no new file cannot be replaced: both are written in place. In Python terms:
//
//     def rewrite_in_place(target, status, data):
//         folder = journal_folder(make=True)       # journal_store.cpp; refused: OSError, file untouched
//         journal = os.path.join(folder, f"{status.st_dev}-{status.st_ino}.journal")
//         old = open(target, "rb").read()
//         if os.path.lexists(journal):              # not ours, or it would have been finished
//             raise OSError(...)                    # left as it is, and so is the file
//         write HEADER.format(status.st_dev, status.st_ino, len(old), len(data)) + old + data to a
//             temporary file in the folder, fsync it, os.replace it to `journal`, sync the folder
//         fd = os.open(target, os.O_WRONLY)        # not emptied: the old text stays until overwritten
//         try:
//             os.write(fd, data) until all is in; os.ftruncate(fd, len(data)); os.fsync(fd)
//         except OSError:
//             os.lseek(fd, 0, 0); os.write(fd, old) ...; os.ftruncate(fd, len(old)); os.fsync(fd)
//             os.unlink(journal)                     # the old text is back (else the journal stays)
//             raise
//         os.unlink(journal)
//
// The journal is complete under its own name (written and synced under a temporary name, then renamed),
// and it lies in the user's own folder keyed by the file's device and inode, so every name of a file
// finds it, and nobody else can put one there (journal_store.cpp checks what it reads). Because the
// write in place does not empty the file first, an interrupted one leaves at every byte either the new
// text's byte or the old text's, with a length between the two texts' lengths: a torn mix of the two. The
// next edit of the file (the install or an exported function, under the file's lock, before it reads)
// compares what the file holds with the journal's two texts:
//
//     the new text, or exactly the old text:   nothing to finish (the write ended, or never changed a
//                                              byte): the journal goes, the file stays as it is
//     a torn mix of the two, neither of them:  the interrupted write is finished, then the journal goes
//     anything else:                           someone wrote newer text since, or the inode now belongs
//                                              to another file: the journal goes, the file stays
//
// So a journal is never applied over newer text, nor to a new file that reuses the inode: such a file
// would have to hold a torn mix of this rewrite's own two texts. And a file that holds exactly the old
// text (a fresh copy of the host's page under a reused inode among them) is never written by a journal.
#include "menugraft/journal.hpp"

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "menugraft/journal_store.hpp"
#include "menugraft/temporaries.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr const char* JOURNAL_NAME = "%S-%S.journal";
constexpr const char* HEADER = "menugraft journal 2 %S %S %lld %lld\n";
constexpr std::size_t HEADER_LIMIT = 160;  // two 128-bit ids and two lengths fit
// A journal holds the file's old and new text; an edit adds or removes at most this much beyond the
// file's own size, which bounds what is read back.
constexpr long long EDIT_ALLOWANCE = 1 << 20;
constexpr const char* MSG_WROTE_NOTHING = "write() to %R wrote nothing";
constexpr const char* MSG_NO_JOURNAL = "%R must be written in place, and no journal can be kept for it: %S";
constexpr const char* MSG_TAKES_NO_FILE = "%R takes no new file";
constexpr const char* MSG_TAKEN = "%R is taken by something this module did not make";
constexpr const char* MSG_IGNORED =
    "An error occurred: %R is not a journal this module wrote (%S): it is ignored";
constexpr const char* MSG_FOLDER_IGNORED =
    "An error occurred: no journal is read where others may have put it: %S";
constexpr const char* MSG_BAD_HEADER = "its header is not one this module writes";

// with open(path, "rb") as file: return file.read(), checked to be bytes.
Ref read_bytes(PyObject* module, PyObject* path) noexcept {
  Ref content = capi::with_open_file(module, path, "rb", "content",
                                     [](PyObject* file) { return capi::call_attr(file, "read"); });
  if (content && !PyBytes_Check(content.get())) {
    PyErr_Format(PyExc_TypeError, "read() of %R gave %.200s, not bytes", path,
                 Py_TYPE(content.get())->tp_name);
    return {};
  }
  return content;
}

std::string_view view(PyObject* bytes) noexcept {
  return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

// os.write(fd, data) until all of it is written; `path` names the file in the error.
bool write_all(PyObject* os, PyObject* fd, PyObject* data, PyObject* path) noexcept {
  Ref rest = Ref::borrow(data);
  while (PyBytes_GET_SIZE(rest.get()) > 0) {
    Ref count = capi::call_attr(os, "write", fd, rest);
    const Py_ssize_t done = count ? PyLong_AsSsize_t(count.get()) : -1;
    if (done <= 0) {
      // A write that takes nothing would take nothing again: stop instead of trying for ever.
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_OSError, MSG_WROTE_NOTHING, path);
      }
      return false;
    }
    const std::string_view left = view(rest.get()).substr(static_cast<std::size_t>(done));
    rest = Ref::steal(PyBytes_FromStringAndSize(left.data(), static_cast<Py_ssize_t>(left.size())));
    if (!rest) {
      return false;
    }
  }
  return true;
}

// os.open flags for writing an existing file as bytes, never emptying or making it.
Ref write_flags(PyObject* os) noexcept {
  Ref flags = capi::getattr(os, "O_WRONLY");
  Ref binary = flags ? attribute_if_any(os, "O_BINARY") : Ref();
  if (!binary) {
    return PyErr_Occurred() ? Ref() : std::move(flags);
  }
  return Ref::steal(PyNumber_Or(flags.get(), binary.get()));
}

// Whether a failed write in place was undone: the old text back in the file.
enum class Undo { not_needed, done, not_done };

// Writes `data` over the file at `target`, in place. Where that fails part-way and `old` is given, the
// old text is written back (`undo` says whether that held). False with the write's exception set.
bool write_in_place(PyObject* os, PyObject* target, PyObject* data, PyObject* old, Undo& undo) noexcept {
  undo = Undo::not_needed;
  Ref flags = write_flags(os);
  Ref fd = flags ? capi::call_attr(os, "open", target, flags) : Ref();
  if (!fd) {
    return false;
  }
  Ref start = capi::integer(0);
  const bool written = write_all(os, fd.get(), data, target) &&
                       capi::call_attr(os, "ftruncate", fd, capi::integer(PyBytes_GET_SIZE(data))) &&
                       capi::call_attr(os, "fsync", fd);
  const capi::ErrorScope pending;
  if (!written && old != nullptr) {
    // The old text fits where it stood: writing it back needs no new room on a full disk.
    const bool back = capi::call_attr(os, "lseek", fd, start, start) &&
                      write_all(os, fd.get(), old, target) &&
                      capi::call_attr(os, "ftruncate", fd, capi::integer(PyBytes_GET_SIZE(old))) &&
                      capi::call_attr(os, "fsync", fd);
    undo = back ? Undo::done : Undo::not_done;
    PyErr_Clear();
  }
  capi::call_attr(os, "close", fd);
  PyErr_Clear();
  return written;
}

// The journal's name for the file that `facts` describe, in `folder`.
Ref journal_path(PyObject* os, PyObject* folder, const FileFacts& facts) noexcept {
  Ref name = Ref::steal(PyUnicode_FromFormat(JOURNAL_NAME, facts.device.get(), facts.inode.get()));
  return capi::call_attr(capi::getattr(os, "path"), "join", folder, name);
}

// The most a journal of a file of `size` bytes can hold.
long long journal_limit(long long size) noexcept {
  return static_cast<long long>(HEADER_LIMIT) + 2 * (2 * size + EDIT_ALLOWANCE);
}

Ref header_of(const FileFacts& facts, long long old_size, long long new_size) noexcept {
  Ref text =
      Ref::steal(PyUnicode_FromFormat(HEADER, facts.device.get(), facts.inode.get(), old_size, new_size));
  return text ? Ref::steal(PyUnicode_AsASCIIString(text.get())) : Ref();
}

// The number at the front of `text` up to the blank or line break `end`, as the header writes it (no
// sign, no leading zero); false where there is none.
bool take_size(std::string_view& text, char end, long long& value) noexcept {
  const std::size_t stop = text.find(end);
  if (stop == 0 || stop == std::string_view::npos || stop > 18 || (text[0] == '0' && stop > 1)) {
    return false;
  }
  value = 0;
  for (const char digit : text.substr(0, stop)) {
    if (digit < '0' || digit > '9') {
      return false;
    }
    value = value * 10 + (digit - '0');
  }
  text.remove_prefix(stop + 1);
  return true;
}

// Raises the OSError that refuses a write in place of `target` for want of a journal, with `reason`.
bool refuse_in_place(PyObject* target, PyObject* reason) noexcept {
  if (reason != nullptr) {
    PyErr_Format(PyExc_OSError, MSG_NO_JOURNAL, target, reason);
  }
  return false;
}

// The journal's header, the old and the new text of `target`, complete and synced under the journal's
// name in `folder`. False with the exception set; the temporary file is then gone again.
bool write_journal(PyObject* os, PyObject* target, PyObject* folder, PyObject* journal,
                   const FileFacts& facts, PyObject* old, PyObject* data) noexcept {
  if (!remove_stale_temporaries(os, folder)) {
    return false;
  }
  Ref fd;
  Ref temp;
  switch (make_temp(folder, fd, temp)) {
    case TempFile::made:
      break;
    case TempFile::folder_refuses:
      return refuse_in_place(target, Ref::steal(PyUnicode_FromFormat(MSG_TAKES_NO_FILE, folder)).get());
    case TempFile::failed:
      return false;
  }
  Ref head = header_of(facts, PyBytes_GET_SIZE(old), PyBytes_GET_SIZE(data));
  bool done = head && write_all(os, fd.get(), head.get(), temp.get()) &&
              write_all(os, fd.get(), old, temp.get()) && write_all(os, fd.get(), data, temp.get()) &&
              capi::call_attr(os, "fsync", fd);
  {
    const capi::ErrorScope pending;
    capi::call_attr(os, "close", fd);
  }
  done = done && capi::call_attr(os, "replace", temp, journal) && sync_folder(os, folder);
  if (!done) {
    const capi::ErrorScope pending;
    capi::call_attr(os, "unlink", temp);
  }
  return done;
}

// The journal for a write in place of `target`: its path in the user's folder, after checking that
// nothing stands under that name. False with the exception set (an OSError where none can be kept).
bool prepare_journal(PyObject* os, PyObject* target, const FileFacts& facts, Ref& folder,
                     Ref& journal) noexcept {
  Ref reason;
  switch (journal_folder(os, true, folder, reason)) {
    case Folder::ours:
      break;
    case Folder::absent:
    case Folder::refused:
      return refuse_in_place(target, reason.get());
    case Folder::failed:
      return false;
  }
  journal = journal_path(os, folder.get(), facts);
  const int taken =
      journal ? capi::truth(capi::call_attr(capi::getattr(os, "path"), "lexists", journal)) : -1;
  if (taken != 0) {
    // A journal of ours would have been finished by this edit's start, under the lock it still holds.
    Ref why = taken == 1 ? Ref::steal(PyUnicode_FromFormat(MSG_TAKEN, journal.get())) : Ref();
    return refuse_in_place(target, why.get());
  }
  return true;
}

// The old and the new text of a journal's content, when its header is the one written for the file that
// `facts` describe. False with neither set where it is not (no exception).
bool parse_journal(PyObject* content, const FileFacts& facts, Ref& old, Ref& data) noexcept {
  const std::string_view text = view(content);
  const std::size_t end = text.substr(0, HEADER_LIMIT).find('\n');
  if (end == std::string_view::npos) {
    return false;
  }
  // The header as written for this very file: its device and inode, then the two texts' lengths.
  Ref prefix = header_of(facts, 0, 0);
  if (!prefix) {
    return false;
  }
  std::string_view file_part = view(prefix.get());
  file_part.remove_suffix(4);  // "0 0\n"
  std::string_view rest = text.substr(0, end + 1);
  if (!rest.starts_with(file_part)) {
    return false;
  }
  rest.remove_prefix(file_part.size());
  long long old_size = 0;
  long long new_size = 0;
  if (!take_size(rest, ' ', old_size) || !take_size(rest, '\n', new_size) || !rest.empty() ||
      static_cast<long long>(text.size() - end - 1) != old_size + new_size) {
    return false;
  }
  const char* body = text.data() + end + 1;
  old = Ref::steal(PyBytes_FromStringAndSize(body, static_cast<Py_ssize_t>(old_size)));
  data = Ref::steal(PyBytes_FromStringAndSize(body + old_size, static_cast<Py_ssize_t>(new_size)));
  return old && data;
}

// Whether `now` is what an interrupted write of `data` over `old` can leave: each byte the new or the old
// one at its place, the length between the two texts' lengths.
bool torn_between(std::string_view now, std::string_view old, std::string_view data) noexcept {
  if (now.size() < std::min(old.size(), data.size()) || now.size() > std::max(old.size(), data.size())) {
    return false;
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    const bool from_new = i < data.size() && now[i] == data[i];
    const bool from_old = i < old.size() && now[i] == old[i];
    if (!from_new && !from_old) {
      return false;
    }
  }
  return true;
}

// print() of the notice that something under a journal's name was ignored.
bool tell_ignored(PyObject* module, PyObject* journal, PyObject* reason) noexcept {
  Ref notice = Ref::steal(PyUnicode_FromFormat(MSG_IGNORED, journal, reason));
  return notice && capi::call_name(module, "print", notice);
}

// Finishes the journal `content` of the file `target` that `facts` describe, or drops it. False with the
// exception set; the journal then stays.
bool apply_journal(PyObject* module, PyObject* os, PyObject* target, const FileFacts& facts,
                   PyObject* journal, PyObject* content, Notice notice) noexcept {
  Ref old;
  Ref data;
  if (!parse_journal(content, facts, old, data)) {
    if (PyErr_Occurred()) {
      return false;
    }
    return notice == Notice::quiet || tell_ignored(module, journal, capi::text(MSG_BAD_HEADER).get());
  }
  Ref current = read_bytes(module, target);
  if (!current) {
    return false;
  }
  const std::string_view now = view(current.get());
  if (now != view(data.get()) && now != view(old.get()) &&
      torn_between(now, view(old.get()), view(data.get()))) {
    Undo undo = Undo::not_needed;
    if (!write_in_place(os, target, data.get(), nullptr, undo)) {
      return false;
    }
  }
  return static_cast<bool>(capi::call_attr(os, "unlink", journal));
}

}  // namespace

bool sync_folder(PyObject* os, PyObject* folder) noexcept {
  Ref directory = attribute_if_any(os, "O_DIRECTORY");
  if (!directory) {
    return !PyErr_Occurred();
  }
  Ref flags = capi::or_flags(os, {"O_RDONLY", "O_DIRECTORY"});
  Ref fd = capi::call_attr(os, "open", folder, flags);
  if (!fd) {
    return capi::drop_error(PyExc_OSError);
  }
  // EINVAL: a file system that syncs no folder; the rename is done all the same.
  const bool synced = capi::call_attr(os, "fsync", fd) || capi::drop_error(PyExc_OSError);
  const capi::ErrorScope pending;
  capi::call_attr(os, "close", fd);
  return synced;
}

bool rewrite_in_place(PyObject* module, PyObject* os, PyObject* target, PyObject* status,
                      PyObject* data) noexcept {
  FileFacts facts;
  Ref folder;
  Ref journal;
  if (!read_facts(status, facts) || !prepare_journal(os, target, facts, folder, journal)) {
    return false;
  }
  Ref old = read_bytes(module, target);
  if (!old || !write_journal(os, target, folder.get(), journal.get(), facts, old.get(), data)) {
    return false;
  }
  Undo undo = Undo::not_needed;
  const bool written = write_in_place(os, target, data, old.get(), undo);
  if (!written && undo == Undo::not_done) {
    // The file holds a mix of the two texts: the journal stays for the next edit to finish.
    return false;
  }
  // The new text is in place, or the old one is back: the journal has nothing left to do.
  const capi::ErrorScope pending;
  const bool removed = capi::call_attr(os, "unlink", journal) || capi::drop_error(PyExc_OSError);
  return written && removed;
}

bool begin_edit(PyObject* module, PyObject* file_path, FileLock& lock) noexcept {
  return lock.acquire(file_path) != FileLock::Outcome::failed &&
         finish_interrupted_rewrite(module, file_path, Notice::say);
}

bool finish_interrupted_rewrite(PyObject* module, PyObject* file_path, Notice notice) noexcept {
  if (PyNumber_Check(file_path)) {
    return true;
  }
  Ref os = capi::lookup_name(module, "os");
  Ref os_path = capi::getattr(os, "path");
  Ref target = capi::call_attr(os, "fsdecode", capi::call_attr(os_path, "realpath", file_path));
  if (!target) {
    // The edit's own read reports a path that names no file.
    return capi::drop_error(PyExc_Exception);
  }
  Ref status = capi::call_attr(os, "stat", target);
  if (!status || capi::is_regular_file(status.get()) != 1) {
    return !PyErr_Occurred() || capi::drop_error(PyExc_OSError);
  }
  FileFacts facts;
  Ref folder;
  Ref reason;
  if (!read_facts(status.get(), facts)) {
    return false;
  }
  switch (journal_folder(os.get(), false, folder, reason)) {
    case Folder::ours:
      break;
    case Folder::absent:
      return true;
    case Folder::refused: {
      // No journal of ours can be in a folder that is not ours, nor where no folder is known.
      if (!folder || notice == Notice::quiet) {
        return true;
      }
      Ref told = Ref::steal(PyUnicode_FromFormat(MSG_FOLDER_IGNORED, reason.get()));
      return told && capi::call_name(module, "print", told);
    }
    case Folder::failed:
      return false;
  }
  Ref journal = journal_path(os.get(), folder.get(), facts);
  Ref content;
  if (!journal) {
    return false;
  }
  switch (read_own_journal(os.get(), journal.get(), journal_limit(facts.size), content, reason)) {
    case Found::nothing:
      return true;
    case Found::journal:
      return apply_journal(module, os.get(), target.get(), facts, journal.get(), content.get(), notice);
    case Found::ignored:
      return notice == Notice::quiet || tell_ignored(module, journal.get(), reason.get());
    case Found::failed:
      return false;
  }
  return false;
}

}  // namespace menugraft
