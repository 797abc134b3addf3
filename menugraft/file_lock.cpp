// The exclusive lock on one host file, from Python objects to the native lock and back.
//
// In Python terms:
//
//     def acquire(path):
//         try:
//             native = os.fsencode(os.fspath(path))      # Windows: the path as wide characters
//         except Exception:
//             return WITHOUT                             # open() reports what the path is
//         attempt = lock.acquire(native, BOUND)          # the interpreter lock let go while it waits
//         if attempt.timed_out:
//             raise TimeoutError(f"gave up waiting for the lock on {path!r} after {BOUND} s: held by ...")
//         if attempt.unavailable:
//             return WITHOUT if the file cannot be opened at all, else UNAVAILABLE
//         return HELD
#include "menugraft/file_lock.hpp"

#include <Python.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/ref.hpp"
#include "menugraft/lock/file_lock.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr const char* MSG_HELD_BY = "gave up waiting for the lock on %R after %s s: held by process %lld";
constexpr const char* MSG_HELD = "gave up waiting for the lock on %R after %s s: held by another process";
// Tests set a tiny bound through the environment; nothing else is read from it.
constexpr const char* BOUND_VARIABLE = "MENUGRAFT_LOCK_WAIT_MS";

// The wait's bound, read through os.environ as the host's Python sees its environment (the C library's
// getenv is no portable way: MSVC deprecates it). False with the exception set.
bool read_bound(std::chrono::milliseconds& bound) noexcept {
  bound = lock::DEFAULT_BOUND;
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  Ref environment = os ? capi::getattr(os, "environ") : Ref();
  Ref given = environment ? capi::call_attr(environment, "get", capi::text(BOUND_VARIABLE)) : Ref();
  if (!given) {
    return false;
  }
  const char* text = PyUnicode_Check(given.get()) ? PyUnicode_AsUTF8(given.get()) : "";
  if (text == nullptr) {
    return false;
  }
  if (*text == '\0') {
    return true;
  }
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end == '\0' && value >= 0) {
    bound = std::chrono::milliseconds(value);
  }
  return true;
}

// The path as the native lock takes it; false, with no exception set, where `path` names no file (a
// descriptor, an object open() turns down, a NUL inside), since the edit's own open() then reports it.
bool native_path(PyObject* path, std::filesystem::path& native) {
  Ref named = Ref::steal(PyOS_FSPath(path));
  if (!named) {
    return false;
  }
#if defined(_WIN32)
  Ref text = PyBytes_Check(named.get()) ? Ref::steal(PyUnicode_DecodeFSDefaultAndSize(
                                              PyBytes_AS_STRING(named.get()), PyBytes_GET_SIZE(named.get())))
                                        : std::move(named);
  Py_ssize_t size = 0;
  wchar_t* wide = text ? PyUnicode_AsWideCharString(text.get(), &size) : nullptr;
  if (wide == nullptr) {
    return false;
  }
  const std::wstring copied(wide, static_cast<std::size_t>(size));
  PyMem_Free(wide);
  if (copied.find(L'\0') != std::wstring::npos) {
    return false;
  }
  native = copied;
#else
  Ref bytes =
      PyUnicode_Check(named.get()) ? Ref::steal(PyUnicode_EncodeFSDefault(named.get())) : std::move(named);
  if (!bytes || !PyBytes_Check(bytes.get())) {
    return false;
  }
  const std::string copied(PyBytes_AS_STRING(bytes.get()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  if (copied.find('\0') != std::string::npos) {
    return false;
  }
  native = copied;
#endif
  return true;
}

// Whether a failure to get the lock means the file cannot even be opened, which the edit reports itself.
bool names_no_file(int error) noexcept {
#if defined(_WIN32)
  (void)error;
  return false;
#else
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ELOOP ||
         error == ENAMETOOLONG || error == ENXIO || error == EISDIR;
#endif
}

// The system's error as the OSError Python would raise for it.
Ref os_error(int error) noexcept {
#if defined(_WIN32)
  PyErr_SetFromWindowsErr(error);
#else
  errno = error;
  PyErr_SetFromErrno(PyExc_OSError);
#endif
  return capi::take_error();
}

// The bound, in seconds, as Python writes a float (10.0, never 10).
Ref seconds(std::chrono::milliseconds wait) noexcept {
  char* text =
      PyOS_double_to_string(static_cast<double>(wait.count()) / 1000.0, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (text == nullptr) {
    return Ref::steal(PyErr_NoMemory());
  }
  Ref made = Ref::steal(PyUnicode_FromString(text));
  PyMem_Free(text);
  return made;
}

}  // namespace

FileLock::Outcome FileLock::acquire(PyObject* path) noexcept {
  held_.release();
  reason_ = Ref();
  std::filesystem::path native;
  lock::Attempt attempt;
  std::chrono::milliseconds wait;
  if (!read_bound(wait)) {
    return Outcome::failed;
  }
  try {
    if (!native_path(path, native)) {
      // Only an ordinary error means the path names no file; an interrupt stays the caller's.
      return capi::drop_error(PyExc_Exception) || !PyErr_Occurred() ? Outcome::without : Outcome::failed;
    }
    PyThreadState* saved = PyEval_SaveThread();
    // Asked while waiting: Ctrl-C and other signals are handled at once, as a blocking call in Python does.
    const auto interrupted = [&saved] {
      PyEval_RestoreThread(saved);
      const bool stop = PyErr_CheckSignals() < 0;
      saved = PyEval_SaveThread();
      return stop;
    };
    try {
      attempt = lock::acquire(native, wait, interrupted);
    } catch (const std::bad_alloc&) {
      PyEval_RestoreThread(saved);
      throw;
    }
    PyEval_RestoreThread(saved);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return Outcome::failed;
  }
  switch (attempt.outcome) {
    case lock::Outcome::acquired:
      held_ = std::move(attempt.lock);
      return Outcome::held;
    case lock::Outcome::interrupted:
      return Outcome::failed;
    case lock::Outcome::timed_out: {
      Ref waited = seconds(wait);
      if (!waited) {
        return Outcome::failed;
      }
      if (attempt.holder > 0) {
        PyErr_Format(PyExc_TimeoutError, MSG_HELD_BY, path, PyUnicode_AsUTF8(waited.get()), attempt.holder);
      } else {
        PyErr_Format(PyExc_TimeoutError, MSG_HELD, path, PyUnicode_AsUTF8(waited.get()));
      }
      return Outcome::failed;
    }
    case lock::Outcome::unavailable:
      break;
  }
  if (names_no_file(attempt.error)) {
    return Outcome::without;
  }
  reason_ = os_error(attempt.error);
  return reason_ ? Outcome::unavailable : Outcome::failed;
}

}  // namespace menugraft
