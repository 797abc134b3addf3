// The exact fast path of the simulator and the estimate: the session loop on the Python-free kernel.
#pragma once

#include <Python.h>

#include "vandrel/simulation/simulator.hpp"

namespace vandrel::fast_path {

enum class Outcome {
  // The arguments or the namespace are outside what the kernel is proved to match: nothing has happened,
  // no exception is set and the generator is untouched; take the always-correct path.
  not_taken,
  done,
  // An exception is set (an interrupt, or a failing getstate/setstate); the generator holds the state
  // reached.
  failed,
};

// One session of Vandrel_Simulator, the loop sketched at the head of simulator.cpp; on done,
// `reached_goal` says whether it answers "yes".
Outcome simulate(PyObject* module, const SimulatorArguments& amounts, bool& reached_goal) noexcept;

// The sessions of estimate_goal_percentage that answer "yes", when the namespace's Vandrel_Simulator is the
// module's own function.
Outcome count_reaching_goal(PyObject* module, const SimulatorArguments& amounts, Py_ssize_t sessions,
                            Py_ssize_t& count) noexcept;

}  // namespace vandrel::fast_path
