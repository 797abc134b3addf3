// The rewrite in place for a regular file that cannot be replaced, made crash-safe by a journal beside it.
//
// A hard-linked file must keep its inode (each name would otherwise keep its own text), and a file in a
// folder that takes no new file cannot be replaced: both are written in place, which empties the file
// before the new text is in. In Python terms:
//
//     def rewrite_in_place(target, status, data):
//         journal = os.path.join(os.path.dirname(target), f".menugraft.{status.st_ino}.journal")
//         old = open(target, "rb").read()
//         made = mkstemp in the folder (none where the folder takes no new file)
//         if made:
//             write f"menugraft journal {fnv1a(old):016x} {len(data)}\n".encode() + data to it, fsync it
//             os.replace(made, journal); sync the folder
//         with open(target, "wb") as file:
//             file.write(data); file.flush(); os.fsync(file.fileno())
//         os.unlink(journal)
//
// A journal under its own name is complete: it is written and synced under a temporary name and only
// then renamed, so a crash leaves either no journal or a whole one (and its header gives the length of
// what follows, which is checked again). The next edit of the file (the install or an exported function,
// under the file's lock, before it reads) finishes it: it writes the journal's text into the file when
// the file holds the old text (its digest is in the header) or a beginning of the new one, which is all
// that an interrupted write in place can leave; anything else means someone wrote newer text since, and
// the journal is dropped without touching the file. So a stale journal never overwrites newer text.
#include "menugraft/journal.hpp"

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "menugraft/temporaries.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr const char* JOURNAL_NAME = ".menugraft.%S.journal";
constexpr const char* HEADER = "menugraft journal %016llx %lld\n";
constexpr std::size_t HEADER_FIELD = 17;  // "menugraft journal"
constexpr const char* MSG_WROTE_NOTHING = "write() to the journal wrote nothing";

// FNV-1a, 64 bits: a digest that tells the old text from any other, stable across processes and builds.
std::uint64_t fnv1a(PyObject* bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* data = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes));
  for (Py_ssize_t i = 0; i < PyBytes_GET_SIZE(bytes); ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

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

// with open(path, "wb") as file: file.write(data); file.flush(); os.fsync(file.fileno())
bool write_bytes(PyObject* module, PyObject* os, PyObject* path, PyObject* data) noexcept {
  Ref written = capi::with_open_file(module, path, "wb", "written", [&](PyObject* file) -> Ref {
    if (!capi::call_attr(file, "write", data) || !capi::call_attr(file, "flush")) {
      return {};
    }
    return capi::call_attr(os, "fsync", capi::call_attr(file, "fileno"));
  });
  return static_cast<bool>(written);
}

// os.write(fd, data) until all of it is written.
bool write_all(PyObject* os, PyObject* fd, PyObject* data) noexcept {
  Ref rest = Ref::borrow(data);
  while (PyBytes_GET_SIZE(rest.get()) > 0) {
    Ref count = capi::call_attr(os, "write", fd, rest);
    const Py_ssize_t done = count ? PyLong_AsSsize_t(count.get()) : -1;
    if (done <= 0) {
      // A write that takes nothing would take nothing again: stop instead of trying for ever.
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_OSError, MSG_WROTE_NOTHING);
      }
      return false;
    }
    rest = Ref::steal(
        PyBytes_FromStringAndSize(PyBytes_AS_STRING(rest.get()) + done, PyBytes_GET_SIZE(rest.get()) - done));
    if (!rest) {
      return false;
    }
  }
  return true;
}

Ref journal_path(PyObject* os, PyObject* target, PyObject* status) noexcept {
  Ref folder = capi::call_attr(capi::getattr(os, "path"), "dirname", target);
  Ref inode = capi::getattr(status, "st_ino");
  if (!folder || !inode) {
    return {};
  }
  Ref name = Ref::steal(PyUnicode_FromFormat(JOURNAL_NAME, inode.get()));
  return capi::call_attr(capi::getattr(os, "path"), "join", folder, name);
}

// The journal's header and the new text after it, complete and synced under the journal's name: true
// with `made` set when done, true with `made` empty where the folder takes no file, false with the
// exception set.
bool write_journal(PyObject* os, PyObject* journal, PyObject* folder, PyObject* old, PyObject* data,
                   bool& made) noexcept {
  made = false;
  Ref fd;
  Ref temp;
  switch (make_temp(folder, fd, temp)) {
    case TempFile::made:
      break;
    case TempFile::folder_refuses:
      return true;
    case TempFile::failed:
      return false;
  }
  char header[64];
  const int length = std::snprintf(header, sizeof header, HEADER, static_cast<unsigned long long>(fnv1a(old)),
                                   static_cast<long long>(PyBytes_GET_SIZE(data)));
  Ref head = Ref::steal(PyBytes_FromStringAndSize(header, length));
  bool done = head && write_all(os, fd.get(), head.get()) && write_all(os, fd.get(), data) &&
              capi::call_attr(os, "fsync", fd);
  {
    const capi::ErrorScope pending;
    capi::call_attr(os, "close", fd);
  }
  done = done && capi::call_attr(os, "replace", temp, journal) && sync_folder(os, folder);
  if (!done) {
    // The journal's own error is the one to report; the temporary file goes with it where it can.
    const capi::ErrorScope pending;
    capi::call_attr(os, "unlink", temp);
    return false;
  }
  made = true;
  return true;
}

// Where `journal` holds a complete header: the new text after it, and the old text's digest.
bool parse_journal(PyObject* content, std::uint64_t& old_digest, Ref& body) noexcept {
  const char* text = PyBytes_AS_STRING(content);
  const Py_ssize_t size = PyBytes_GET_SIZE(content);
  const void* end = std::memchr(text, '\n', static_cast<std::size_t>(size < 64 ? size : 64));
  if (end == nullptr || std::strncmp(text, HEADER, HEADER_FIELD) != 0) {
    return false;
  }
  unsigned long long digest = 0;
  long long length = -1;
  if (std::sscanf(text + HEADER_FIELD, " %16llx %lld", &digest, &length) != 2) {
    return false;
  }
  const Py_ssize_t start = static_cast<const char*>(end) - text + 1;
  if (length < 0 || size - start != length) {
    return false;
  }
  old_digest = digest;
  body = Ref::steal(PyBytes_FromStringAndSize(text + start, size - start));
  return static_cast<bool>(body);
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
  Ref journal = journal_path(os, target, status);
  Ref folder = capi::call_attr(capi::getattr(os, "path"), "dirname", target);
  if (!journal || !folder) {
    return false;
  }
  Ref old = read_bytes(module, target);
  bool journalled = false;
  if (!old || !remove_stale_temporaries(os, folder.get()) ||
      !write_journal(os, journal.get(), folder.get(), old.get(), data, journalled)) {
    return false;
  }
  if (!write_bytes(module, os, target, data)) {
    return false;
  }
  // The new text is in place: a journal that stays only matches it, and the next edit drops it.
  return !journalled || capi::call_attr(os, "unlink", journal) || capi::drop_error(PyExc_OSError);
}

bool begin_edit(PyObject* module, PyObject* file_path, FileLock& lock) noexcept {
  return lock.acquire(file_path) != FileLock::Outcome::failed &&
         finish_interrupted_rewrite(module, file_path);
}

bool finish_interrupted_rewrite(PyObject* module, PyObject* file_path) noexcept {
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
  Ref journal = journal_path(os.get(), target.get(), status.get());
  if (!journal) {
    return false;
  }
  Ref content = read_bytes(module, journal.get());
  if (!content) {
    return capi::drop_error(PyExc_FileNotFoundError);
  }
  std::uint64_t old_digest = 0;
  Ref body;
  if (parse_journal(content.get(), old_digest, body)) {
    Ref current = read_bytes(module, target.get());
    if (!current) {
      return false;
    }
    const int finished = capi::compare(current, body, Py_EQ);
    int interrupted = finished == 0 && fnv1a(current.get()) == old_digest ? 1 : 0;
    if (finished == 0 && interrupted == 0) {
      interrupted = capi::truth(capi::call_attr(body, "startswith", current));
    }
    if (finished < 0 || interrupted < 0 ||
        (interrupted == 1 && !write_bytes(module, os.get(), target.get(), body.get()))) {
      return false;
    }
  } else if (PyErr_Occurred()) {
    return false;
  }
  // Finished now, or stale: the journal goes either way.
  return static_cast<bool>(capi::call_attr(os, "unlink", journal));
}

}  // namespace menugraft
