// The exported functions of Vandrel_Odds, as the module's method table takes them.
#pragma once

#include <Python.h>

namespace vandrel_odds {

// exact_chance(base_unit, initial_balance, goal, max_loss, max_states); `module` is the module object.
PyObject* exact_chance(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
// session_profile(base_unit, initial_balance, goal, max_loss, max_states)
PyObject* session_profile(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
// final_balances(base_unit, initial_balance, goal, max_loss, max_states)
PyObject* final_balances(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
// best_base_unit(candidates, initial_balance, goal, max_loss, max_states)
PyObject* best_base_unit(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace vandrel_odds
