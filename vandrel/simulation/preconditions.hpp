// The fast path's preconditions: the amounts the kernel's plan takes, and the namespace it may stand in for.
#pragma once

#include <Python.h>

#include "vandrel/kernel/session.hpp"
#include "vandrel/simulation/simulator.hpp"

namespace vandrel::fast_path {

// The kernel's plan of the session, when each amount is an exact int or float it covers.
bool plan_for(const SimulatorArguments& amounts, kernel::SessionPlan& plan) noexcept;

// The per-round half of the preconditions: the built-in round, and the generator randint draws from.
struct Generator {
  PyObject* instance = nullptr;
  PyTypeObject* twister = nullptr;  // _random.Random, whose getrandbits, getstate and setstate it has
};

bool rounds_allowed(PyObject* module, Generator& generator) noexcept;

// The per-session half: the built-in range (looked up as a session starts), and for the estimate its own
// simulator (looked up before each session).
bool sessions_allowed(PyObject* module, bool estimate) noexcept;

// Whether `f` is this module's own Vandrel_Simulator, which the estimate may then enter below its Python
// call.
bool is_own_simulator(PyObject* module, PyObject* f) noexcept;

}  // namespace vandrel::fast_path
