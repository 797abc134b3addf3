// The exported functions of Vandrel that the live session's room defines, as vandrel/module.cpp binds them.
#pragma once

#include <Python.h>

namespace vandrel {

// Each takes the module as `self`: calls go by name through its namespace at the moment of use.
PyObject* read_data_from_file(PyObject* module, PyObject* file_path) noexcept;
PyObject* process_data(PyObject* module, PyObject* data) noexcept;
PyObject* Vandrel_Strategy(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace vandrel
