// Small Python operations the strategy's functions share.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "vandrel/kernel/round2.hpp"

namespace vandrel {

// round(x, 2), with `round` looked up in the module's namespace (then the built-ins) now.
inline capi::Ref round2(PyObject* module, capi::Arg x) noexcept {
  return capi::call_name(module, "round", x, capi::integer(2));
}

// The same, with `round` found through an interned name. When it is the built-in round and x an exact int
// or float, its answer is known without the call: int.__round__ gives an exact int back unchanged for any
// ndigits >= 0, and float.__round__ (which a float's type cannot have replaced) is what the kernel's
// round2 reproduces bit for bit. The interpreter's call would spend most of its time formatting and
// parsing the decimal string.
inline capi::Ref round2(PyObject* module, const capi::Name& round, capi::Arg x) noexcept {
  if (x.ptr == nullptr) {
    return {};
  }
  capi::Ref function = capi::lookup_name(module, round);
  if (capi::is_builtin(function.get(), "round")) {
    if (PyLong_CheckExact(x.ptr)) {
      return capi::Ref::borrow(x.ptr);
    }
    if (PyFloat_CheckExact(x.ptr)) {
      return capi::Ref::steal(PyFloat_FromDouble(kernel::round2(PyFloat_AS_DOUBLE(x.ptr))));
    }
  }
  return capi::call(function, x, capi::integer(2));
}

// round(5 ** counter * base_unit, 2): the total stake of a bet at stage `counter`, over five double streets.
inline capi::Ref total_stake(PyObject* module, capi::Arg counter, capi::Arg base_unit) noexcept {
  return round2(module, capi::multiply(capi::power(capi::integer(5), counter), base_unit));
}

inline capi::Ref total_stake(PyObject* module, const capi::Name& round, capi::Arg counter,
                             capi::Arg base_unit) noexcept {
  return round2(module, round, capi::multiply(capi::power(capi::integer(5), counter), base_unit));
}

}  // namespace vandrel
