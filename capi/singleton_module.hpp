// Create and exec guards for a module that lives once per process, in one interpreter.
#pragma once

#include <Python.h>

#include <cstdint>

#include "capi/ref.hpp"

namespace capi {

inline constexpr const char* MSG_INTERPRETER_CHANGE =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";
inline constexpr const char* MSG_ALREADY_IMPORTED =
    "Module '%s' has already been imported. Re-initialisation is not supported.";

// The two process-wide items of a module frame. They are globals on purpose: the module object must
// survive the deletion of its sys.modules entry (a later import hands back the same object), and the
// shared library, hence this state, is shared by every interpreter of the process.
struct SingletonModule {
  const char* name;
  std::int64_t interpreter_id = -1;  // the interpreter that first reached the create step
  PyObject* module = nullptr;        // owned; set when exec starts, cleared when exec fails
};

// The create slot: refuses a second interpreter, hands back the loaded module, or makes a new one.
inline PyObject* create_singleton_module(SingletonModule& frame, PyObject* spec) noexcept {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) {
    return nullptr;
  }
  if (frame.interpreter_id == -1) {
    frame.interpreter_id = current;
  } else if (frame.interpreter_id != current) {
    PyErr_SetString(PyExc_ImportError, MSG_INTERPRETER_CHANGE);
    return nullptr;
  }
  if (frame.module != nullptr) {
    return Py_NewRef(frame.module);
  }
  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) {
    return nullptr;
  }
  Ref module = Ref::steal(PyModule_NewObject(name.get()));
  if (!module) {
    return nullptr;
  }
  PyObject* dict = PyModule_GetDict(module.get());
  struct Copy {
    const char* from;
    const char* to;
    bool allow_none;
  };
  static constexpr Copy copies[] = {
      {"loader", "__loader__", true},
      {"origin", "__file__", true},
      {"parent", "__package__", true},
      {"submodule_search_locations", "__path__", false},
  };
  for (const Copy& copy : copies) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, copy.from));
    if (!value) {
      // A spec without the attribute simply has nothing to copy.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return nullptr;
      }
      PyErr_Clear();
      continue;
    }
    if ((copy.allow_none || value.get() != Py_None) && PyDict_SetItemString(dict, copy.to, value.get()) < 0) {
      return nullptr;
    }
  }
  return module.release();
}

// Start of the exec slot: 1 when `module` is already the loaded one (nothing to do), 0 to go on with
// the body (the module is now the current one), -1 with RuntimeError for any other module object.
inline int begin_singleton_exec(SingletonModule& frame, PyObject* module) noexcept {
  if (frame.module != nullptr) {
    if (frame.module == module) {
      return 1;
    }
    PyErr_Format(PyExc_RuntimeError, MSG_ALREADY_IMPORTED, frame.name);
    return -1;
  }
  frame.module = Py_NewRef(module);
  return 0;
}

// A failed body forgets the module, so that the next import starts again from the create step.
inline void abandon_singleton_exec(SingletonModule& frame) noexcept { Py_CLEAR(frame.module); }

}  // namespace capi
