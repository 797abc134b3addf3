// Pending errors: held aside while clean-up runs, chained as Python chains them, dropped when expected.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"

namespace capi {

inline constexpr const char* MSG_UNBOUND_LOCAL =
    "cannot access local variable '%s' where it is not associated with a value";

// The error Python raises for a variable read before anything was bound to it. Always false.
inline bool raise_unbound_local(const char* variable) noexcept {
  PyErr_Format(PyExc_UnboundLocalError, MSG_UNBOUND_LOCAL, variable);
  return false;
}

// The pending error, taken out of the error indicator (empty when none is set).
inline Ref take_error() noexcept { return Ref::steal(PyErr_GetRaisedException()); }

// Raises `error` again; an empty Ref clears the error indicator.
inline void restore_error(Ref error) noexcept { PyErr_SetRaisedException(error.release()); }  // steals

// For clean-up that must not replace the error being reported: the pending error (if any) is set aside
// while the scope lives, so calls inside run with none pending; on leaving, the error indicator is what it
// was on entry, and whatever the clean-up raised is dropped in its favour.
class ErrorScope {
 public:
  ErrorScope() noexcept : held_(take_error()) {}
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  ~ErrorScope() { restore_error(static_cast<Ref&&>(held_)); }

  // Whether an error was pending on entry.
  bool holds_error() const noexcept { return static_cast<bool>(held_); }

 private:
  Ref held_;
};

// The error now raised gets `handled` as its context, as an error raised inside an except clause does.
// Needs an error raised; without one, `handled` is dropped.
inline void set_context(Ref handled) noexcept {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) {
    return;
  }
  PyException_SetContext(raised, handled.release());  // steals
  PyErr_SetRaisedException(raised);                   // steals
}

// After a failed step: true when the pending error is of `kind`, now cleared because the caller takes
// another road; false with the error still set.
inline bool drop_error(PyObject* kind) noexcept {
  if (!PyErr_ExceptionMatches(kind)) {
    return false;
  }
  PyErr_Clear();
  return true;
}

}  // namespace capi
