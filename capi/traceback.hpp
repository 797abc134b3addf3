// Traceback entries for C++ code: which exported function an exception passed, and the statement that failed.
#pragma once

#include <Python.h>
// PyFrame_New lives outside Python.h.
#include <frameobject.h>

#include <concepts>
#include <cstddef>
#include <source_location>
#include <utility>

#include "capi/ref.hpp"
#include "capi/source_name.hpp"

namespace capi {

// Adds one entry named `funcname`, at `filename`:`line`, to the exception being raised; the entry names the
// file from the project root, as SourceName spells it on every compiler.
inline void add_traceback_entry(const char* funcname, const char* filename, int line) noexcept {
  // Building the frame calls into the runtime, so the exception is held aside meanwhile.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) {
    return;
  }
  // A fresh code object's only line is its first line, so the entry reports `line`.
  Ref code =
      Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(SourceName(filename).c_str(), funcname, line)));
  Ref globals = Ref::steal(PyDict_New());
  Ref frame;
  if (code && globals) {
    frame = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
  }
  if (!frame) {
    // The entry is a courtesy: when it cannot be built, the original exception must still reach the caller.
    PyErr_Clear();
    PyErr_SetRaisedException(exc);  // steals
    return;
  }
  PyErr_SetRaisedException(exc);  // steals
  PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

// The traceback name of one function, e.g. "Vandrel.Vandrel_Simulator" or "init Vandrel".
// Each fallible step is one test: `if (!trace.set(lines, read_lines(module, path))) { return {}; }`
// assigns the step's result and, when the step failed, adds the function's entry at that line; ok() does
// the same for a result kept nowhere. A step that failed has its exception set: a Ref that is empty, a
// C-API status that is negative. check() and check_status() pass the result through instead; fail() adds
// the entry.
class FunctionTrace {
 public:
  constexpr explicit FunctionTrace(const char* name) noexcept : name_(name) {}

  // Passes `value` through; when it is empty (the step failed), adds the entry for this statement.
  Ref check(Ref value, std::source_location where = std::source_location::current()) const noexcept {
    if (!value) {
      fail(where);
    }
    return value;
  }
  // The same for a status of the C API: negative means failed.
  int check_status(int status, std::source_location where = std::source_location::current()) const noexcept {
    if (status < 0) {
      fail(where);
    }
    return status;
  }
  std::nullptr_t fail(std::source_location where = std::source_location::current()) const noexcept {
    add_traceback_entry(name_, where.file_name(), static_cast<int>(where.line()));
    return nullptr;
  }

  // true when `value` holds a result; false, with the entry added, when the step failed.
  bool ok(const Ref& value, std::source_location where = std::source_location::current()) const noexcept {
    if (!value) {
      fail(where);
    }
    return static_cast<bool>(value);
  }
  // The same for a step that reports success as true and failure as false with the exception set.
  bool ok(bool succeeded, std::source_location where = std::source_location::current()) const noexcept {
    if (!succeeded) {
      fail(where);
    }
    return succeeded;
  }
  // The same for a status of the C API (negative means failed), of any integer type but bool.
  template <std::integral Status>
    requires(!std::same_as<Status, bool>)
  bool ok(Status status, std::source_location where = std::source_location::current()) const noexcept {
    if (status < 0) {
      fail(where);
    }
    return status >= 0;
  }
  // target = value, then ok(target).
  bool set(Ref& target, Ref value,
           std::source_location where = std::source_location::current()) const noexcept {
    target = std::move(value);
    return ok(target, where);
  }
  template <std::integral Status>
    requires(!std::same_as<Status, bool>)
  bool set(Status& target, Status status,
           std::source_location where = std::source_location::current()) const noexcept {
    target = status;
    return ok(status, where);
  }

 private:
  const char* name_;
};

}  // namespace capi
