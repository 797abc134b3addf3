// Module frame of Vandrel_Odds: the create and exec steps, the namespace and the function table.
//
// In Python terms the exec step is the module body
//
//     class TooManyStates(ValueError): ...
//     class OutOfRange(ValueError): ...
//     ExactChance = <struct sequence of chance, expected_rounds, states>
//     def exact_chance(base_unit, initial_balance, goal, max_loss, max_states): ...
//
// run at most once per process, in one interpreter. It imports nothing; its documentation is the stub's.
#include <Python.h>

#include <source_location>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "capi/singleton_module.hpp"
#include "vandrel_odds/functions.hpp"

namespace vandrel_odds {
namespace {

using capi::Ref;

constexpr const char* MODULE_NAME = "Vandrel_Odds";

// The recorded interpreter and the loaded module object, process-wide (see SingletonModule).
capi::SingletonModule singleton{.name = MODULE_NAME};

PyMethodDef functions[] = {
    {"exact_chance", capi::as_method(exact_chance), METH_VARARGS | METH_KEYWORDS, nullptr},
};

PyStructSequence_Field result_fields[] = {
    {"chance", nullptr},
    {"expected_rounds", nullptr},
    {"states", nullptr},
    {nullptr, nullptr},  // sentinel
};

// Only read, but CPython's type keeps non-const pointers into it.
PyStructSequence_Desc result_description = {
    .name = "Vandrel_Odds.ExactChance",
    .doc = nullptr,
    .fields = result_fields,
    .n_in_sequence = 3,
};

int fail_exec(std::source_location where = std::source_location::current()) noexcept {
  return capi::fail_singleton_exec(singleton, "init Vandrel_Odds", where);
}

Ref new_exception(const char* name) noexcept {
  return Ref::steal(PyErr_NewException(name, PyExc_ValueError, nullptr));
}

// create: refuse a second interpreter; hand back the loaded module or make a new one from the spec.
PyObject* create_module(PyObject* spec, PyModuleDef*) noexcept {
  return capi::create_singleton_module(singleton, spec);
}

// exec: the module body, one fallible step per statement.
int exec_module(PyObject* module) noexcept {
  switch (capi::start_singleton_exec(singleton, module)) {
    case capi::ExecStart::run_body:
      break;
    case capi::ExecStart::already_loaded:
      return 0;
    case capi::ExecStart::refused:
      return -1;
  }
  PyObject* globals = PyModule_GetDict(module);
  if (capi::bind(globals, "TooManyStates", new_exception("Vandrel_Odds.TooManyStates")) < 0) {
    return fail_exec();
  }
  if (capi::bind(globals, "OutOfRange", new_exception("Vandrel_Odds.OutOfRange")) < 0) {
    return fail_exec();
  }
  Ref result_type = Ref::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&result_description)));
  if (capi::bind(globals, "ExactChance", result_type) < 0) {
    return fail_exec();
  }
  if (capi::add_singleton_functions(singleton, module, functions) < 0) {
    return fail_exec();
  }
  return 0;
}

PyModuleDef_Slot slots[] = {
    // create: one module object per process; a later import gets it back.
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    // exec: the module body; does nothing for the module that is already loaded.
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},  // sentinel
};

PyModuleDef definition = capi::singleton_module_definition(MODULE_NAME, slots);

}  // namespace
}  // namespace vandrel_odds

PyMODINIT_FUNC PyInit_Vandrel_Odds(void) { return PyModuleDef_Init(&vandrel_odds::definition); }
