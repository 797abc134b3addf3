// The `with` statement for C++ bodies: `with manager as value: body(value)`.
#pragma once

#include <Python.h>

#include <utility>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/ref.hpp"

namespace capi {

namespace detail {
inline Ref lookup_special(PyObject* obj, const char* name) noexcept {
  // Special methods are found on the type, as the interpreter looks them up, then bound to obj.
  Ref function = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), name));
  if (!function) {
    return function;
  }
  descrgetfunc get = Py_TYPE(function.get())->tp_descr_get;
  if (get == nullptr) {
    return function;
  }
  return Ref::steal(get(function.get(), obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
}

inline bool refuse_manager(PyObject* manager, const char* what) noexcept {
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                 Py_TYPE(manager)->tp_name, what);
  }
  return false;
}
}  // namespace detail

// Body: bool(PyObject* value), false with an exception set. Returns false with an exception set when
// the block fails; an exception that __exit__ suppresses counts as success, as in Python.
template <class Body>
bool with_block(PyObject* manager, Body&& body) noexcept {
  Ref enter = detail::lookup_special(manager, "__enter__");
  if (!enter) {
    return detail::refuse_manager(manager, "");
  }
  Ref exit = detail::lookup_special(manager, "__exit__");
  if (!exit) {
    return detail::refuse_manager(manager, " (missed __exit__ method)");
  }
  Ref value = call(enter.get());
  if (!value) {
    return false;
  }
  if (body(value.get())) {
    return static_cast<bool>(call(exit.get(), Py_None, Py_None, Py_None));
  }
  Ref exc = take_error();
  Ref traceback = Ref::steal(PyException_GetTraceback(exc.get()));
  Ref suppress = call(exit.get(), reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc,
                      traceback ? traceback.get() : Py_None);
  if (!suppress) {
    // An error in __exit__ replaces the body's, which becomes its context.
    set_context(std::move(exc));
    return false;
  }
  const int truth = PyObject_IsTrue(suppress.get());
  if (truth == 1) {
    return true;
  }
  if (truth < 0) {
    return false;
  }
  restore_error(std::move(exc));
  return false;
}

// with open(path, mode) as file: result = body(file)
// `open` is looked up as the function bodies see it (the namespace, then the built-ins); Body is
// Ref(PyObject* file), empty with an exception set when it failed. `variable` names the result in the
// message Python gives when a manager swallows the body's error and the result stays unbound.
template <class Body>
Ref with_open_file(PyObject* module, PyObject* path, const char* mode, const char* variable,
                   Body&& body) noexcept {
  Ref file = call_name(module, "open", path, text(mode));
  if (!file) {
    return file;
  }
  Ref result;
  const bool done = with_block(file.get(), [&](PyObject* handle) {
    result = body(handle);
    return static_cast<bool>(result);
  });
  if (!done) {
    return {};
  }
  if (!result) {
    raise_unbound_local(variable);
  }
  return result;
}

}  // namespace capi
