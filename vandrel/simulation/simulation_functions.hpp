// The exported functions of Vandrel that the simulation's room defines, as vandrel/module.cpp binds them.
#pragma once

#include <Python.h>

namespace vandrel {

// Each takes the module as `self`: calls go by name through its namespace at the moment of use.
PyObject* Vandrel_Simulator(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* Vandrel_Percentage(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* Vandrel_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace vandrel
