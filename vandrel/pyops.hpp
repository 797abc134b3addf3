// Small Python operations the strategy's functions share.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"

namespace vandrel {

// round(x, 2), with `round` looked up in the module's namespace (then the built-ins) now.
inline capi::Ref round2(PyObject* module, capi::Arg x) noexcept {
  return capi::call_name(module, "round", x, capi::integer(2));
}

}  // namespace vandrel
