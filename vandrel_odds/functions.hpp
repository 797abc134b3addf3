// The exported function of Vandrel_Odds, as the module's method table takes it.
#pragma once

#include <Python.h>

namespace vandrel_odds {

// exact_chance(base_unit, initial_balance, goal, max_loss, max_states); `module` is the module object.
PyObject* exact_chance(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace vandrel_odds
