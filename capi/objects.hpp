// Python's object protocol one step at a time, null-propagating like the calls in call.hpp.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"

namespace capi {

// Python's truth of a step's result, as an `if` takes it: 1, 0, or -1 when the step or the test failed.
inline int truth(const Ref& value) noexcept { return value ? PyObject_IsTrue(value.get()) : -1; }

// sequence[index], with the index as a Python int (so a mapping or a negative index behaves as in Python).
inline Ref item(Arg sequence, Py_ssize_t index) noexcept {
  Ref key = Ref::steal(PyLong_FromSsize_t(index));
  if (sequence.ptr == nullptr || !key) {
    return {};
  }
  return Ref::steal(PyObject_GetItem(sequence.ptr, key.get()));
}

// iter(x).
inline Ref iterate(Arg x) noexcept { return x.ptr ? Ref::steal(PyObject_GetIter(x.ptr)) : Ref{}; }

// list.append(value): 0, or -1 when the value's step or the append failed.
inline int append(const Ref& list, Arg value) noexcept {
  return value.ptr ? PyList_Append(list.get(), value.ptr) : -1;
}

// first, second = value, with the runtime's messages (CPython's unpack_iterable): false with the
// TypeError or ValueError of `a, b = value`, or the error of the iteration.
inline bool unpack_pair(Arg value, Ref& first, Ref& second) noexcept {
  if (value.ptr == nullptr) {
    return false;
  }
  Ref iterator = Ref::steal(PyObject_GetIter(value.ptr));
  if (!iterator) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.ptr)->tp_iter == nullptr &&
        !PySequence_Check(value.ptr)) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr)->tp_name);
    }
    return false;
  }
  Ref* targets[] = {&first, &second};
  for (Py_ssize_t got = 0; got < 2; ++got) {
    *targets[got] = Ref::steal(PyIter_Next(iterator.get()));
    if (!*targets[got]) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
      }
      return false;
    }
  }
  Ref extra = Ref::steal(PyIter_Next(iterator.get()));
  if (extra) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    return false;
  }
  return !PyErr_Occurred();
}

}  // namespace capi
