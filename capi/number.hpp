// Python's own arithmetic and comparisons on objects, null-propagating like the calls in call.hpp.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"

namespace capi {

namespace detail {
template <class Op>
Ref binary(Arg a, Arg b, Op op) noexcept {
  if (a.ptr == nullptr || b.ptr == nullptr) {
    return {};
  }
  return Ref::steal(op(a.ptr, b.ptr));
}
}  // namespace detail

// a + b, a - b, a * b, a / b, a ** b, and a -= b, each dispatched exactly as the operator in Python.
inline Ref add(Arg a, Arg b) noexcept { return detail::binary(a, b, PyNumber_Add); }
inline Ref subtract(Arg a, Arg b) noexcept { return detail::binary(a, b, PyNumber_Subtract); }
inline Ref multiply(Arg a, Arg b) noexcept { return detail::binary(a, b, PyNumber_Multiply); }
inline Ref true_divide(Arg a, Arg b) noexcept { return detail::binary(a, b, PyNumber_TrueDivide); }
inline Ref inplace_subtract(Arg a, Arg b) noexcept { return detail::binary(a, b, PyNumber_InPlaceSubtract); }
inline Ref inplace_add(Arg a, Arg b) noexcept { return detail::binary(a, b, PyNumber_InPlaceAdd); }
inline Ref power(Arg a, Arg b) noexcept {
  return detail::binary(a, b, [](PyObject* x, PyObject* y) { return PyNumber_Power(x, y, Py_None); });
}

// The truth of `a <op> b` as an `if` would take it: 1, 0, or -1 with an exception set.
// Not PyObject_RichCompareBool: its identity shortcut differs from Python's == for NaN-like objects.
inline int compare(Arg a, Arg b, int op) noexcept {
  if (a.ptr == nullptr || b.ptr == nullptr) {
    return -1;
  }
  Ref result = Ref::steal(PyObject_RichCompare(a.ptr, b.ptr, op));
  if (!result) {
    return -1;
  }
  return PyObject_IsTrue(result.get());
}

}  // namespace capi
