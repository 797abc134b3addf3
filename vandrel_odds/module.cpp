// Module body and function table of Vandrel_Odds; create, exec and the definition are the shared frame's.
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

#include "capi/call.hpp"
#include "capi/module_frame.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel_odds/functions.hpp"

namespace vandrel_odds {
namespace {

using capi::Ref;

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

Ref new_exception(const char* name) noexcept {
  return Ref::steal(PyErr_NewException(name, PyExc_ValueError, nullptr));
}

// The module body, one fallible step per statement.
bool body(const capi::ModuleFrame& frame, PyObject* module) noexcept {
  const capi::FunctionTrace& init = frame.init;
  PyObject* globals = PyModule_GetDict(module);
  if (!init.ok(capi::bind(globals, "TooManyStates", new_exception("Vandrel_Odds.TooManyStates")))) {
    return false;
  }
  if (!init.ok(capi::bind(globals, "OutOfRange", new_exception("Vandrel_Odds.OutOfRange")))) {
    return false;
  }
  Ref result_type = Ref::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&result_description)));
  if (!init.ok(capi::bind(globals, "ExactChance", result_type))) {
    return false;
  }
  return init.ok(capi::add_functions(frame, module));
}

// Created by the body's last step. Only read, but CPython's function objects keep non-const
// pointers into it.
PyMethodDef functions[] = {
    {"exact_chance", capi::as_method(exact_chance), METH_VARARGS | METH_KEYWORDS, nullptr},
};

constexpr capi::ModuleFrame frame("Vandrel_Odds", "init Vandrel_Odds", functions, body);

}  // namespace
}  // namespace vandrel_odds

PyMODINIT_FUNC PyInit_Vandrel_Odds(void) { return capi::FramedModule<vandrel_odds::frame>::init(); }
