// The module frame every module shares: create, exec, slots and definition of a module that lives once per
// process, in one interpreter. A module names its body and its method table and nothing else.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>

#include "capi/ref.hpp"
#include "capi/traceback.hpp"

namespace capi {

inline constexpr const char* MSG_INTERPRETER_CHANGE =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";
inline constexpr const char* MSG_ALREADY_IMPORTED =
    "Module '%s' has already been imported. Re-initialisation is not supported.";

struct ModuleFrame;

// A module's body, run by exec once per process: one fallible step per statement, each checked through
// `frame.init` (`if (!frame.init.ok(step)) { return false; }`), so that a failure carries the entry
// "init <module>" at that statement. False with the exception set.
using ModuleBody = bool (*)(const ModuleFrame& frame, PyObject* module) noexcept;

// What a module tells the frame, one constexpr object per module: its name, the traceback name of its
// failed body ("init Vandrel"), its method table and its body.
struct ModuleFrame {
  constexpr ModuleFrame(const char* module_name, const char* init_name, std::span<PyMethodDef> table,
                        ModuleBody module_body) noexcept
      : name(module_name), init(init_name), functions(table), body(module_body) {}

  const char* name;
  FunctionTrace init;
  // Created by add_functions() in this order. Only read, but CPython's function objects keep non-const
  // pointers into it.
  std::span<PyMethodDef> functions;
  ModuleBody body;
};

// The two process-wide items of a module frame. They are globals on purpose: the module object must
// survive the deletion of its sys.modules entry (a later import hands back the same object), and the
// shared library, hence this state, is shared by every interpreter of the process.
struct LoadedModule {
  std::int64_t interpreter = -1;  // the interpreter that first reached the create step
  PyObject* module = nullptr;     // owned; set when exec starts, cleared when the body fails
};

// globals[name] = value, for a value that may be the failed result of the step before.
inline int bind(PyObject* globals, const char* name, const Ref& value) noexcept {
  return value ? PyDict_SetItemString(globals, name, value.get()) : -1;
}

// A body's first steps where it has them: `__builtins__` is the builtins module, and the module is entered
// in sys.modules under its name unless an entry is there already.
inline int prepare_namespace(const ModuleFrame& frame, PyObject* module) noexcept {
  if (bind(PyModule_GetDict(module), "__builtins__", Ref::steal(PyImport_ImportModule("builtins"))) < 0) {
    return -1;
  }
  PyObject* modules = PyImport_GetModuleDict();
  Ref name = Ref::steal(PyUnicode_FromString(frame.name));
  if (!name) {
    return -1;
  }
  const int registered = PyDict_Contains(modules, name.get());
  if (registered < 0) {
    return -1;
  }
  return registered == 1 ? 0 : PyDict_SetItem(modules, name.get(), module);
}

// Creates the functions of the frame's table in order and binds each under its name. Their `self` is the
// module, through which each reaches the namespace at the moment of use; `__module__` is the module's name.
inline int add_functions(const ModuleFrame& frame, PyObject* module) noexcept {
  Ref module_name = Ref::steal(PyUnicode_FromString(frame.name));
  if (!module_name) {
    return -1;
  }
  for (PyMethodDef& definition : frame.functions) {
    Ref function = Ref::steal(PyCFunction_NewEx(&definition, module, module_name.get()));
    if (bind(PyModule_GetDict(module), definition.ml_name, function) < 0) {
      return -1;
    }
  }
  return 0;
}

namespace detail {

// create: refuses a second interpreter, hands back the loaded module, or makes a new one from the spec.
inline PyObject* create_module(LoadedModule& loaded, PyObject* spec) noexcept {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) {
    return nullptr;
  }
  if (loaded.interpreter == -1) {
    loaded.interpreter = current;
  } else if (loaded.interpreter != current) {
    PyErr_SetString(PyExc_ImportError, MSG_INTERPRETER_CHANGE);
    return nullptr;
  }
  if (loaded.module != nullptr) {
    return Py_NewRef(loaded.module);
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

// What exec's first step found.
enum class ExecStart {
  run_body,        // the module is now the current one: run the body
  already_loaded,  // `module` is the loaded one: nothing to do
  refused,         // another module object: RuntimeError set
};

inline ExecStart start_exec(const ModuleFrame& frame, LoadedModule& loaded, PyObject* module) noexcept {
  if (loaded.module != nullptr) {
    if (loaded.module == module) {
      return ExecStart::already_loaded;
    }
    PyErr_Format(PyExc_RuntimeError, MSG_ALREADY_IMPORTED, frame.name);
    return ExecStart::refused;
  }
  loaded.module = Py_NewRef(module);
  return ExecStart::run_body;
}

// exec: runs the body once per process. A failed body forgets the module, so that the next import starts
// again from the create step; what the body bound or did before stays.
inline int exec_module(const ModuleFrame& frame, LoadedModule& loaded, PyObject* module) noexcept {
  switch (start_exec(frame, loaded, module)) {
    case ExecStart::run_body:
      break;
    case ExecStart::already_loaded:
      return 0;
    case ExecStart::refused:
      return -1;
  }
  if (!frame.body(frame, module)) {
    Py_CLEAR(loaded.module);
    return -1;
  }
  return 0;
}

}  // namespace detail

// The slots and the definition of the module that `frame` describes, with its process-wide state. The
// frame is a template argument because CPython calls the slots with no pointer of ours. PyInit_<name> is
// `return capi::FramedModule<frame>::init();`.
template <const ModuleFrame& frame>
class FramedModule {
 public:
  static PyObject* init() noexcept { return PyModuleDef_Init(&definition); }

 private:
  static PyObject* create(PyObject* spec, PyModuleDef*) noexcept {
    return detail::create_module(loaded, spec);
  }
  static int exec(PyObject* module) noexcept { return detail::exec_module(frame, loaded, module); }

  static inline LoadedModule loaded{};

  static inline PyModuleDef_Slot slots[] = {
      // create: one module object per process; a later import gets it back.
      {Py_mod_create, reinterpret_cast<void*>(create)},
      // exec: the module body; does nothing for the module that is already loaded.
      {Py_mod_exec, reinterpret_cast<void*>(exec)},
      {0, nullptr},  // sentinel
  };

  // No docstring, no state, no method table of its own (the body makes the functions).
  static inline PyModuleDef definition = {
      .m_base = PyModuleDef_HEAD_INIT,
      .m_name = frame.name,
      .m_doc = nullptr,
      .m_size = 0,
      .m_methods = nullptr,
      .m_slots = slots,
      .m_traverse = nullptr,
      .m_clear = nullptr,
      .m_free = nullptr,
  };
};

}  // namespace capi
