// One simulated session on the always-correct path, as the estimate runs it without a call through Python.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel/simulation/simulation_numbers.hpp"

namespace vandrel {

// The simulator's four arguments, as the caller passed them (borrowed).
struct SimulatorArguments {
  PyObject* base_unit;
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
};

// Binds (args, kwargs) to the simulator's four parameters under the argument rules, with `funcname` in
// the messages; false with the TypeError set.
bool bind_simulator_arguments(const char* funcname, PyObject* args, PyObject* kwargs,
                              SimulatorArguments& out) noexcept;

// What the sessions of one exported call look names up with: the namespaces and the interned names, made
// once per call rather than at every use (a session looks names up several times a round, and the
// estimate plays 10000 of them), and the two answers. They live in the call's frame because the module
// keeps no state of its own between calls.
struct SimulationScope {
  explicit SimulationScope(PyObject* module) noexcept : scope(module) {}

  capi::Scope scope;
  RoundHundredths round_hundredths;
  capi::Name range{"range"};
  capi::Name random{"random"};
  capi::Name randint{"randint"};
  capi::Name yes{"yes"};
  capi::Name no{"no"};

  // False with the exception set when one of the names could not be made.
  bool ready() const noexcept { return round_hundredths && range && random && randint && yes && no; }
};

// The variables of a session's loop between two rounds.
struct SessionLocals {
  capi::Ref initial_balance;
  capi::Ref balance;
  capi::Ref max_loss;
  capi::Ref goal;
  capi::Ref counter;
  capi::Ref winning_numbers;
};

// Plays one session on the Python objects passed, from its start or, given `resume`, from the loop's test
// with those variables: a new reference to "yes" or "no", or null with the exception set and the
// traceback entry of Vandrel.Vandrel_Simulator. `names` must be ready().
PyObject* simulate_session(const SimulationScope& names, const SimulatorArguments& amounts,
                           SessionLocals* resume = nullptr) noexcept;

}  // namespace vandrel
