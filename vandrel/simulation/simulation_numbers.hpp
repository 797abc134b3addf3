// The simulation's Python-number operations: round(x, 2) and the stake as the simulated sessions compute them.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "vandrel/kernel/round2.hpp"

namespace vandrel {

// round(x, 2) as the simulated sessions call it, with `round` looked up at each use through an interned
// name. When it is the built-in round and x an exact int or float, its answer is known without the call:
// int.__round__ gives an exact int back unchanged for any ndigits >= 0, and float.__round__ (which the
// float type cannot have replaced) is what the kernel's round2 reproduces bit for bit, where the call
// would spend most of its time formatting and parsing a decimal string.
class RoundHundredths {
 public:
  // False with the exception set when the name could not be made.
  explicit operator bool() const noexcept { return name_ && dunder_round_; }

  capi::Ref operator()(const capi::Scope& scope, capi::Arg x) const noexcept {
    if (x.ptr == nullptr) {
      return {};
    }
    capi::Ref function = scope.lookup(name_);
    if (function && is_builtin_round(function.get())) {
      if (PyLong_CheckExact(x.ptr)) {
        return capi::Ref::borrow(x.ptr);
      }
      if (PyFloat_CheckExact(x.ptr)) {
        return capi::Ref::steal(PyFloat_FromDouble(kernel::round2(PyFloat_AS_DOUBLE(x.ptr))));
      }
      // The built-in finds __round__ on the type as a special method and calls it bound to x. A plain
      // function or a C method descriptor found there is called with x as its first argument instead,
      // which is what the bound method does, without making and dropping one per use (Fractions and
      // Decimals round this way several times a round).
      capi::Ref method = special_method(x.ptr);
      if (method && (PyFunction_Check(method.get()) || Py_IS_TYPE(method.get(), &PyMethodDescr_Type))) {
        return capi::call(method, x, capi::integer(2));
      }
      if (PyErr_Occurred()) {
        return {};
      }
    }
    return capi::call(function, x, capi::integer(2));
  }

  // round(5 ** counter * base_unit, 2)
  capi::Ref total_stake(const capi::Scope& scope, capi::Arg counter, capi::Arg base_unit) const noexcept {
    return (*this)(scope, capi::multiply(capi::power(capi::integer(5), counter), base_unit));
  }

 private:
  bool is_builtin_round(PyObject* f) const noexcept {
    // A C function object cannot be changed, and the one held here cannot be freed and its address reused:
    // finding the same object again needs no second look.
    if (f == builtin_.get()) {
      return true;
    }
    if (!capi::is_builtin(f, "round")) {
      return false;
    }
    builtin_ = capi::Ref::borrow(f);
    return true;
  }

  // type(x).__round__ as a special method lookup finds it: the first class of the type's MRO whose own
  // dictionary has it. Null without an exception when none has it (the built-in then reports that).
  capi::Ref special_method(PyObject* x) const noexcept {
    PyObject* mro = Py_TYPE(x)->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) {
      return {};
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
      capi::Ref names =
          capi::Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
      if (!names) {
        return {};
      }
      PyObject* found = PyDict_GetItemWithError(names.get(), dunder_round_.get());
      if (found != nullptr || PyErr_Occurred()) {
        return capi::Ref::borrow(found);
      }
    }
    return {};
  }

  capi::Name name_{"round"};
  capi::Name dunder_round_{"__round__"};
  // The last object found under the name that was the built-in round; lives as long as this call.
  mutable capi::Ref builtin_;
};

}  // namespace vandrel
