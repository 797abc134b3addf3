// Module body and function table of Vandrel_Odds; create, exec and the definition are the shared frame's.
//
// In Python terms the exec step is the module body
//
//     class TooManyStates(ValueError): ...
//     class OutOfRange(ValueError): ...
//     ExactChance = <struct sequence of chance, expected_rounds, states>
//     SessionProfile = <struct sequence of chance, chance_loss_floor, chance_beyond_balance, expected_rounds,
//                       expected_staked, expected_result, expected_loss_when_not_won, states>
//     FinalBalance = <struct sequence of low, high, chance>
//     def exact_chance(base_unit, initial_balance, goal, max_loss, max_states): ...
//     def session_profile(base_unit, initial_balance, goal, max_loss, max_states): ...
//     def final_balances(base_unit, initial_balance, goal, max_loss, max_states): ...
//     def best_base_unit(candidates, initial_balance, goal, max_loss, max_states): ...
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

PyStructSequence_Field profile_fields[] = {
    {"chance", nullptr},
    {"chance_loss_floor", nullptr},
    {"chance_beyond_balance", nullptr},
    {"expected_rounds", nullptr},
    {"expected_staked", nullptr},
    {"expected_result", nullptr},
    {"expected_loss_when_not_won", nullptr},
    {"states", nullptr},
    {nullptr, nullptr},  // sentinel
};

PyStructSequence_Desc profile_description = {
    .name = "Vandrel_Odds.SessionProfile",
    .doc = nullptr,
    .fields = profile_fields,
    .n_in_sequence = 8,
};

// One bin of final_balances(): low inclusive, high exclusive, in currency units.
PyStructSequence_Field bin_fields[] = {
    {"low", nullptr},
    {"high", nullptr},
    {"chance", nullptr},
    {nullptr, nullptr},  // sentinel
};

PyStructSequence_Desc bin_description = {
    .name = "Vandrel_Odds.FinalBalance",
    .doc = nullptr,
    .fields = bin_fields,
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
  Ref profile_type = Ref::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&profile_description)));
  if (!init.ok(capi::bind(globals, "SessionProfile", profile_type))) {
    return false;
  }
  Ref bin_type = Ref::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&bin_description)));
  if (!init.ok(capi::bind(globals, "FinalBalance", bin_type))) {
    return false;
  }
  return init.ok(capi::add_functions(frame, module));
}

// Created by the body's last step. Only read, but CPython's function objects keep non-const
// pointers into it.
PyMethodDef functions[] = {
    {"exact_chance", capi::as_method(exact_chance), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"session_profile", capi::as_method(session_profile), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"final_balances", capi::as_method(final_balances), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"best_base_unit", capi::as_method(best_base_unit), METH_VARARGS | METH_KEYWORDS, nullptr},
};

constexpr capi::ModuleFrame frame("Vandrel_Odds", "init Vandrel_Odds", functions, body);

}  // namespace
}  // namespace vandrel_odds

PyMODINIT_FUNC PyInit_Vandrel_Odds(void) { return capi::FramedModule<vandrel_odds::frame>::init(); }
