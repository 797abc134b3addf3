// The exported functions of Menugraft, as the module frame binds them.
#pragma once

#include <Python.h>

namespace menugraft {

// Each takes the module as `self`: `open`, `print` and `os` are looked up in its namespace at the moment of
// use.
PyObject* add_code_after_line(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* add_code_after_two_lines(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* add_code_after_three_lines(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* delete_blocks_from_html_file(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* delete_blocks_from_js_file(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace menugraft
