// Create and exec guards for a module that lives once per process, in one interpreter.
#pragma once

#include <Python.h>

#include <cstdint>
#include <source_location>
#include <span>

#include "capi/ref.hpp"
#include "capi/traceback.hpp"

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
inline PyObject* create_singleton_module(SingletonModule& singleton, PyObject* spec) noexcept {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) {
    return nullptr;
  }
  if (singleton.interpreter_id == -1) {
    singleton.interpreter_id = current;
  } else if (singleton.interpreter_id != current) {
    PyErr_SetString(PyExc_ImportError, MSG_INTERPRETER_CHANGE);
    return nullptr;
  }
  if (singleton.module != nullptr) {
    return Py_NewRef(singleton.module);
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

// What the exec slot's first step found.
enum class ExecStart {
  run_body,        // the module is now the current one: run the body
  already_loaded,  // `module` is the loaded one: nothing to do
  refused,         // another module object: RuntimeError set
};

inline ExecStart start_singleton_exec(SingletonModule& singleton, PyObject* module) noexcept {
  if (singleton.module != nullptr) {
    if (singleton.module == module) {
      return ExecStart::already_loaded;
    }
    PyErr_Format(PyExc_RuntimeError, MSG_ALREADY_IMPORTED, singleton.name);
    return ExecStart::refused;
  }
  singleton.module = Py_NewRef(module);
  return ExecStart::run_body;
}

// A failed body forgets the module, so that the next import starts again from the create step.
inline void abandon_singleton_exec(SingletonModule& singleton) noexcept { Py_CLEAR(singleton.module); }

// The failure of a body's statement: the traceback entry `init_name` ("init Vandrel") at that statement,
// then the module is forgotten; what the body bound or did before stays. Returns the exec slot's -1.
inline int fail_singleton_exec(SingletonModule& singleton, const char* init_name,
                               std::source_location where) noexcept {
  FunctionTrace(init_name).fail(where);
  abandon_singleton_exec(singleton);
  return -1;
}

// globals[name] = value, for a value that may be the failed result of the step before.
inline int bind(PyObject* globals, const char* name, const Ref& value) noexcept {
  return value ? PyDict_SetItemString(globals, name, value.get()) : -1;
}

// The body's first steps: `__builtins__` is the builtins module, and the module is entered in
// sys.modules under its name unless an entry is there already.
inline int prepare_singleton_namespace(const SingletonModule& singleton, PyObject* module) noexcept {
  if (bind(PyModule_GetDict(module), "__builtins__", Ref::steal(PyImport_ImportModule("builtins"))) < 0) {
    return -1;
  }
  PyObject* modules = PyImport_GetModuleDict();
  Ref name = Ref::steal(PyUnicode_FromString(singleton.name));
  if (!name) {
    return -1;
  }
  const int registered = PyDict_Contains(modules, name.get());
  if (registered < 0) {
    return -1;
  }
  return registered == 1 ? 0 : PyDict_SetItem(modules, name.get(), module);
}

// Creates the functions of `table` in order and binds each under its name. Their `self` is the module,
// through which each reaches the namespace at the moment of use; `__module__` is the module's name.
inline int add_singleton_functions(const SingletonModule& singleton, PyObject* module,
                                   std::span<PyMethodDef> table) noexcept {
  Ref module_name = Ref::steal(PyUnicode_FromString(singleton.name));
  if (!module_name) {
    return -1;
  }
  for (PyMethodDef& definition : table) {
    Ref function = Ref::steal(PyCFunction_NewEx(&definition, module, module_name.get()));
    if (bind(PyModule_GetDict(module), definition.ml_name, function) < 0) {
      return -1;
    }
  }
  return 0;
}

// The definition of a singleton module: no docstring, no state, no method table of its own (the
// functions are made by exec), and the create and exec slots in `slots`.
inline PyModuleDef singleton_module_definition(const char* name, PyModuleDef_Slot* slots) noexcept {
  return PyModuleDef{
      .m_base = PyModuleDef_HEAD_INIT,
      .m_name = name,
      .m_doc = nullptr,
      .m_size = 0,
      .m_methods = nullptr,
      .m_slots = slots,
      .m_traverse = nullptr,
      .m_clear = nullptr,
      .m_free = nullptr,
  };
}

}  // namespace capi
