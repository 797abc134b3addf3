// A type's own C method, called without an attribute lookup.
#pragma once

#include <Python.h>

#include <array>

#include "capi/ref.hpp"

namespace capi {

// The method of that name in the type's own dict, kept for as long as this lives: an assignment to the
// type may replace the entry meanwhile. When its definition takes exactly the arguments of the call
// (METH_NOARGS, METH_O), its C function is called directly, as the descriptor's own vectorcall would;
// else the call goes through the descriptor. The caller checked that the entry is the type's own method
// descriptor and that `self` is an instance of the type: the direct call checks neither.
class CMethod {
 public:
  CMethod(PyTypeObject* type, const char* name) noexcept : type_(type), name_(name) {
    Ref methods = Ref::steal(PyType_GetDict(type));
    if (!methods) {
      return;
    }
    descriptor_ = Ref::borrow(PyDict_GetItemString(methods.get(), name));
    if (descriptor_ && Py_IS_TYPE(descriptor_.get(), &PyMethodDescr_Type)) {
      const PyMethodDef* definition = reinterpret_cast<PyMethodDescrObject*>(descriptor_.get())->d_method;
      flags_ = definition->ml_flags & (METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL);
      function_ = definition->ml_meth;
    }
  }

  explicit operator bool() const noexcept { return static_cast<bool>(descriptor_); }

  // self.name(), or null with the exception set.
  Ref operator()(PyObject* self) const noexcept {
    if (function_ != nullptr && flags_ == METH_NOARGS) {
      return Ref::steal(function_(self, nullptr));
    }
    return through_descriptor(std::array<PyObject*, 1>{self});
  }

  // self.name(arg), or null with the exception set.
  Ref operator()(PyObject* self, PyObject* arg) const noexcept {
    if (function_ != nullptr && flags_ == METH_O) {
      return Ref::steal(function_(self, arg));
    }
    return through_descriptor(std::array<PyObject*, 2>{self, arg});
  }

 private:
  template <std::size_t N>
  Ref through_descriptor(std::array<PyObject*, N> stack) const noexcept {
    if (!descriptor_) {
      PyErr_Format(PyExc_SystemError, "%s has no method %s", type_->tp_name, name_);
      return {};
    }
    return Ref::steal(PyObject_Vectorcall(descriptor_.get(), stack.data(), N, nullptr));
  }

  PyTypeObject* type_;
  const char* name_;
  Ref descriptor_;
  int flags_ = 0;
  PyCFunction function_ = nullptr;
};

}  // namespace capi
