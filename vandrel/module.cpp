// Module body and function table of Vandrel; create, exec and the definition are the shared frame's.
//
// In Python terms the exec step is the module body
//
//     import Rotamat
//     import Live_Graph
//     import time
//     import random
//     from datetime import datetime
//     import os
//     import json
//     def read_data_from_file(file_path): ...
//     def process_data(data): ...
//     def Vandrel_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number,
//                          to_addr, version, liveStats): ...
//     def Vandrel_Simulator(base_unit, initial_balance, goal, max_loss): ...
//     def Vandrel_Percentage(base_unit, initial_balance, goal, max_loss): ...
//     def Vandrel_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss): ...
//
// run at most once per process, in one interpreter. Each body is sketched at the head of the file that
// implements it.
#include <Python.h>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/module_frame.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/session/session_functions.hpp"
#include "vandrel/simulation/fast_path.hpp"
#include "vandrel/simulation/simulation_functions.hpp"

namespace vandrel {
namespace {

using capi::Ref;

// Created by the exec step in this order; no docstrings. The array is only read, but CPython's
// function objects keep non-const pointers into it.
PyMethodDef functions[] = {
    {"read_data_from_file", read_data_from_file, METH_O, nullptr},
    {"process_data", process_data, METH_O, nullptr},
    {"Vandrel_Strategy", capi::as_method(Vandrel_Strategy), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Vandrel_Simulator", capi::as_method(Vandrel_Simulator), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Vandrel_Percentage", capi::as_method(Vandrel_Percentage), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"Vandrel_Optimal_Base_Unit", capi::as_method(Vandrel_Optimal_Base_Unit), METH_VARARGS | METH_KEYWORDS,
     nullptr},
};

// Built-ins the functions rely on; a runtime without them cannot host the module.
constexpr const char* REQUIRED_BUILTINS[] = {"open", "range", "round", "max"};

// Standard and host modules, imported in this order and bound under their own names.
constexpr const char* IMPORTS_BEFORE_DATETIME[] = {"Rotamat", "Live_Graph", "time", "random"};
constexpr const char* IMPORTS_AFTER_DATETIME[] = {"os", "json"};

// An absolute import of a top-level module, done now.
Ref import_module(PyObject* globals, const char* name) noexcept {
  Ref key = capi::text(name);
  if (!key) {
    return key;
  }
  return Ref::steal(PyImport_ImportModuleLevelObject(key.get(), globals, nullptr, nullptr, 0));
}

// from <module> import <name>
Ref import_from(PyObject* globals, const char* module_name, const char* name) noexcept {
  Ref key = capi::text(module_name);
  Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
  if (!key || !fromlist) {
    return {};
  }
  Ref module = Ref::steal(PyImport_ImportModuleLevelObject(key.get(), globals, nullptr, fromlist.get(), 0));
  if (!module) {
    return module;
  }
  Ref value = capi::getattr(module, name);
  if (!value && capi::drop_error(PyExc_AttributeError)) {
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module_name);
  }
  return value;
}

// The module body, one fallible step per statement.
bool body(const capi::ModuleFrame& frame, PyObject* module) noexcept {
  const capi::FunctionTrace& init = frame.init;
  PyObject* globals = PyModule_GetDict(module);

  if (!init.ok(capi::prepare_namespace(frame, module))) {
    return false;
  }
  // Constants (strings, numbers) are made where they are used: the module keeps no state of its own.

  // The builtins module that the step before bound as __builtins__.
  Ref builtins = Ref::borrow(PyDict_GetItemString(globals, "__builtins__"));
  for (const char* name : REQUIRED_BUILTINS) {
    if (!capi::getattr(builtins, name)) {
      if (capi::drop_error(PyExc_AttributeError)) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
      }
      init.fail();
      return false;
    }
  }

  for (const char* name : IMPORTS_BEFORE_DATETIME) {
    if (!init.ok(capi::bind(globals, name, import_module(globals, name)))) {
      return false;
    }
  }
  if (!init.ok(capi::bind(globals, "datetime", import_from(globals, "datetime", "datetime")))) {
    return false;
  }
  for (const char* name : IMPORTS_AFTER_DATETIME) {
    if (!init.ok(capi::bind(globals, name, import_module(globals, name)))) {
      return false;
    }
  }

  // The kernel's variant for this processor, once, before any function can run it.
  if (!init.ok(fast_path::choose_kernel())) {
    return false;
  }
  return init.ok(capi::add_functions(frame, module));
}

constexpr capi::ModuleFrame frame("Vandrel", "init Vandrel", functions, body);

}  // namespace
}  // namespace vandrel

PyMODINIT_FUNC PyInit_Vandrel(void) { return capi::FramedModule<vandrel::frame>::init(); }
