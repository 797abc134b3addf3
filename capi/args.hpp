// Argument binding for the exported functions: required parameters by position or keyword, exact messages.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "capi/ref.hpp"

namespace capi {

// The four messages of the binding rules, each filled with the function's name first.
inline constexpr const char* MSG_ARG_COUNT = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
inline constexpr const char* MSG_KEYWORDS_NOT_STRINGS = "%.200s() keywords must be strings";
inline constexpr const char* MSG_MULTIPLE_VALUES = "%s() got multiple values for keyword argument '%U'";
inline constexpr const char* MSG_UNEXPECTED_KEYWORD = "%s() got an unexpected keyword argument '%U'";

// Message 1: every parameter is required, so the count is always "exactly" the number of parameters.
inline bool raise_argument_count(const char* funcname, Py_ssize_t expected, Py_ssize_t given) noexcept {
  PyErr_Format(PyExc_TypeError, MSG_ARG_COUNT, funcname, "exactly", expected, expected == 1 ? "" : "s",
               given);
  return false;
}

// Binds the (args, kwargs) of a METH_VARARGS | METH_KEYWORDS function to `names`, in order.
// Keywords arrive as a dict because only then do non-string keys reach us (message 2): the vectorcall
// protocol refuses them with the runtime's own wording before the function runs.
// On success every slot of `out` holds a borrowed reference; on failure the TypeError is set.
template <std::size_t N>
bool bind_arguments(const char* funcname, const std::array<const char*, N>& names, PyObject* args,
                    PyObject* kwargs, std::array<PyObject*, N>& out) noexcept {
  constexpr auto count = static_cast<Py_ssize_t>(N);
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs > count) {
    return raise_argument_count(funcname, count, nargs);
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    out[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
  }
  const Py_ssize_t nkw = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
  if (nkw == 0) {
    if (nargs < count) {
      return raise_argument_count(funcname, count, nargs);
    }
    return true;
  }
  for (Py_ssize_t i = nargs; i < count; ++i) {
    Ref key = Ref::steal(PyUnicode_InternFromString(names[static_cast<std::size_t>(i)]));
    if (!key) {
      return false;
    }
    PyObject* value = PyDict_GetItemWithError(kwargs, key.get());
    if (value == nullptr) {
      if (PyErr_Occurred()) {
        return false;
      }
      return raise_argument_count(funcname, count, i);
    }
    out[static_cast<std::size_t>(i)] = value;
  }
  if (nkw == count - nargs) {
    return true;
  }
  // Some keyword was not used: report the first one, in the caller's order.
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, MSG_KEYWORDS_NOT_STRINGS, funcname);
      return false;
    }
    Py_ssize_t index = 0;
    while (index < count &&
           PyUnicode_CompareWithASCIIString(key, names[static_cast<std::size_t>(index)]) != 0) {
      ++index;
    }
    if (index < nargs) {
      PyErr_Format(PyExc_TypeError, MSG_MULTIPLE_VALUES, funcname, key);
      return false;
    }
    if (index == count) {
      PyErr_Format(PyExc_TypeError, MSG_UNEXPECTED_KEYWORD, funcname, key);
      return false;
    }
  }
  return true;
}

}  // namespace capi
