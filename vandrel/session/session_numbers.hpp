// The live session's Python-number operations: round(x, 2) and the stake, through the namespace's round.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"

namespace vandrel {

// round(x, 2), with `round` looked up in the module's namespace (then the built-ins) now.
inline capi::Ref round_hundredths(PyObject* module, capi::Arg x) noexcept {
  return capi::call_name(module, "round", x, capi::integer(2));
}

// round(5 ** counter * base_unit, 2): the total stake of a bet at stage `counter`, over five double streets.
inline capi::Ref total_stake(PyObject* module, capi::Arg counter, capi::Arg base_unit) noexcept {
  return round_hundredths(module, capi::multiply(capi::power(capi::integer(5), counter), base_unit));
}

}  // namespace vandrel
