// Flags and stat results of Python's os module, as the C++ code asks about them.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <utility>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"

namespace capi {

// S_IFMT and S_IFREG, which Python's stat module gives the same values on every platform.
inline constexpr long FILE_TYPE_BITS = 0170000;
inline constexpr long REGULAR_FILE = 0100000;

// owner.A | owner.B | ... for the named flag constants; null with the exception set. Each name is looked up
// only once the one before it was found, so no lookup runs with an error pending.
inline Ref or_flags(PyObject* owner, std::initializer_list<const char*> names) noexcept {
  Ref flags;
  for (const char* name : names) {
    Ref flag = getattr(owner, name);
    if (!flag) {
      return flag;
    }
    if (!flags) {
      flags = std::move(flag);
      continue;
    }
    flags = Ref::steal(PyNumber_Or(flags.get(), flag.get()));
    if (!flags) {
      return flags;
    }
  }
  return flags;
}

// Whether an os.stat result describes a regular file: 1, 0, or -1 with the exception set.
inline int is_regular_file(PyObject* stat_result) noexcept {
  Ref st_mode = getattr(stat_result, "st_mode");
  if (!st_mode) {
    return -1;
  }
  Ref mask = integer(FILE_TYPE_BITS);
  if (!mask) {
    return -1;
  }
  Ref kind = Ref::steal(PyNumber_And(st_mode.get(), mask.get()));
  if (!kind) {
    return -1;
  }
  return compare(kind, integer(REGULAR_FILE), Py_EQ);
}

// os.path.samestat(a, b) as a truth value: 1, 0, or -1 with the exception set.
inline int same_file(PyObject* os, PyObject* a, PyObject* b) noexcept {
  return truth(call_attr(getattr(os, "path"), "samestat", a, b));
}

}  // namespace capi
