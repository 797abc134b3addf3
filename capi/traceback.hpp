// Traceback entries for C++ code: which exported function an exception passed, and the statement that failed.
#pragma once

#include <Python.h>
// PyFrame_New lives outside Python.h.
#include <frameobject.h>

#include <cstddef>
#include <source_location>

#include "capi/ref.hpp"

namespace capi {

// Adds one entry named `funcname`, at `filename`:`line`, to the exception being raised.
inline void add_traceback_entry(const char* funcname, const char* filename, int line) noexcept {
  // Building the frame calls into the runtime, so the exception is held aside meanwhile.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) {
    return;
  }
  // A fresh code object's only line is its first line, so the entry reports `line`.
  Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename, funcname, line)));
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
// Wrap each fallible step in check() on its own statement: a failure then gets the function's entry,
// at that statement's line, and the next line returns. fail() adds the entry directly.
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
  const char* name() const noexcept { return name_; }

 private:
  const char* name_;
};

}  // namespace capi
